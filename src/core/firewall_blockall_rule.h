// The router firewall's "BlockAll" rule in uci: it keeps the LAN closed from
// boot until the daemon's captive chains stand, when start-up deletes its
// run-time copies (blockall_rules_delete).
#pragma once

// Adds the SSH, DHCP and BlockAll rules to the router firewall unless the
// last rule already is BlockAll (or the rules cannot be read).
void firewall_blockall_rule();
