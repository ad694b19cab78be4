#pragma once

#include <string>
#include <vector>

// How OpenWrt names access-point interfaces. Up to 22.03 a radio's first
// access point is "wlan0" and its second "wlan0-1"; from 23.05 they are
// "phy0-ap0" and "phy0-ap1". The main access point of a radio carries the
// hotspot; the radio's second one is the guest network's device.

// The main access points in iwinfo's interface list (one name a line). A list
// of 23.05 names gives each radio's "-ap0", ordered by radio number, so the
// i-th one belongs to radioi. An older list is read as before: in pieces of
// at most 9 characters, up to the first one that holds a '-'.
std::vector<std::string> main_access_points(const std::string& iwinfo_names);

// The guest network's device of a main access point: "wlan0" gives
// "wlan0-1", "phy0-ap0" gives "phy0-ap1".
std::string guest_device(const std::string& main_access_point);
