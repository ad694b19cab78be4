// Fast roaming between access points of one site.
#pragma once

#include <string>
#include <vector>

// 802.11r/k/v on every wireless interface that has no mobility domain yet;
// commits and restarts the radios when anything changed.
void fast_roaming_setup(const std::vector<std::string>& wireless_interfaces);
