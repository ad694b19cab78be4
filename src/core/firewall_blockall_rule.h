// The router firewall's "BlockAll" rule in uci. Start-up deletes its
// run-time copies again afterwards (blockall_rules_delete).
#pragma once

// Adds the SSH, DHCP and BlockAll rules to the router firewall unless the
// last rule already is BlockAll (or the rules cannot be read).
void firewall_blockall_rule();
