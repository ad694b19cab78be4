// The router firewall's "BlockAll" rule in uci: it keeps the LAN closed from
// boot until the daemon's captive chains stand, when start-up deletes its
// run-time copies (blockall_rules_delete).
#pragma once

// Adds each of the SSH, DHCP and BlockAll rules to the router firewall
// that has no rule of its name yet ("Allow SSH", "Allow DHCP", "BlockAll"),
// and commits only when it added one; nothing when the rules cannot be
// read. Rules added after it (the package's own) do not make it add them
// again.
void firewall_blockall_rule();
