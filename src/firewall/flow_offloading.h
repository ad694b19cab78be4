// The router firewall's flow offloading: fw4's forward chain puts
// established flows in its flowtable, where they pass around the daemon's
// table, uncounted, unshaped and past a logout. The package switches it off
// at installation; switched on while the hotspot runs, it goes off again.
// Keeping the clients out of the flowtable would mean editing fw4's chain
// after every reload; the setting off is what the operator then sees.
#pragma once

// When firewall.@defaults[0].flow_offloading is on: set off, committed and
// the router firewall reloaded (which keeps the daemon's table), with a log
// line saying why. True when it was found on.
bool flow_offloading_refuse();
