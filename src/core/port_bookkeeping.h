// Which physical port serves the LAN and which the WAN. Written by start-up
// and the admin API, read by request threads and the controller: every
// access goes through these functions, which lock.
#pragma once

#include <string>

struct PortState {
    std::string lan_saved_interface;  // network.lan._orig_ifname, at most 7 characters
    std::string lan_interface;        // network.lan.ifname, at most 15 characters
    int lan_port_mode = 1;            // 1: the extra port is in the LAN, 0: it serves as WAN
    int ready = 0;                    // the names above are consistent
    int wan_changed = 0;              // set when the WAN was reconfigured; the controller clears it
};

PortState port_state();
void set_port_state(const PortState& state);

// Reads the WAN interface name and the LAN port names from uci and decides
// the LAN port mode and whether the names are consistent (port_state()).
// Also sets the daemon's WAN interface name ("" when none is configured).
void port_bookkeeping();
