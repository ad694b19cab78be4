// The WAN description the admin page shows. Written by start-up and the
// admin API, read by request threads: every access locks.
#pragma once

#include <array>
#include <string>

// Slot 0 the protocol, slots 1-5 its details; each at most 79 characters.
using WanDescription = std::array<std::string, 6>;

WanDescription wan_description();
void set_wan_description(const WanDescription& description);

// Fills wan_description() from network.wan.* in uci.
void wan_describe();
