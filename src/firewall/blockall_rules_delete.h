// The router firewall's "BlockAll" rules drop everything the LAN forwards to
// the WAN; with the hotspot the captive chains decide instead, so start-up
// deletes the two rules from the live table (the uci rule itself stays).
#pragma once

// Two rounds of deleting them, one second apart; each round under the
// firewall mutex, the pause without it.
void blockall_rules_delete();
