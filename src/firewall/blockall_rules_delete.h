// The router firewall's "BlockAll" rules drop everything the LAN forwards to
// the WAN: from boot until the daemon's captive chains stand they keep the
// LAN closed; then the chains decide, so start-up deletes the two rules from
// the live table (at once with the hotspot switched off). The uci rule
// itself stays, for the next boot.
#pragma once

// Two rounds of deleting them, one second apart; each round under the
// firewall mutex, the pause without it.
void blockall_rules_delete();
