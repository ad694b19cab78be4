// What the captive chains are built from: gathered by DoNAT from the process
// state, the settings, the router's DHCP option and the whitelist files, and
// remembered until UndoNAT, which removes exactly what DoNAT installed even
// when those inputs changed meanwhile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/lan_size.h"

struct CaptivePlan {
    std::string wan_interface;
    std::string lan_bridge;
    std::vector<std::string> wireless_interfaces;
    bool large_memory = false;             // above 50 MiB: the HTTPS listener exists
    LanClass lan_class = LanClass::small;  // how many client addresses the LAN has
    int enabled_https_redir = 0;
    int dns_web_filtering = 0;
    std::vector<std::string> radius_servers;  // rad_server, then rad_server2 when valid
    std::vector<std::string> dns_servers;     // dotted quads of dhcp.lan.dhcp_option

    // Walled garden and device whitelist, addresses as dotted quads.
    std::vector<std::string> garden_base;  // the login page's host, the RADIUS servers
    std::vector<std::string> device_addresses;
    std::vector<std::string> device_macs;  // "aa:bb:cc:dd:ee:ff"
    std::vector<std::string> garden_addresses;
};

// The hotspot's LAN side: the LAN bridge, then each wireless interface's
// guest device (guest_device, core/wireless_names.h).
std::vector<std::string> lan_side_devices(const std::string& lan_bridge,
                                          const std::vector<std::string>& wireless_interfaces);
std::vector<std::string> lan_side_devices(const CaptivePlan& plan);

// Runs "uci -q get dhcp.lan.dhcp_option", reads both whitelist files (a
// missing one gives no entries) and resolves the host names of the base.
CaptivePlan captive_plan(const std::string& walled_garden_path,
                         const std::string& device_whitelist_path);

// DoNAT keeps its plan; a second DoNAT adds its walled-garden and device
// entries. UndoNAT takes it; none when no DoNAT ran in this process since.
void captive_plan_remember(const CaptivePlan& plan);
std::optional<CaptivePlan> captive_plan_take_remembered();
// A copy of the remembered plan; none without one.
std::optional<CaptivePlan> captive_plan_remembered();
// While a plan is remembered, its walled-garden addresses become these; the
// plan as it was is returned. None (and nothing changes) without one.
std::optional<CaptivePlan> captive_plan_replace_garden(const std::vector<std::string>& addresses);
// The same for the device whitelist's addresses and MACs.
std::optional<CaptivePlan> captive_plan_replace_devices(const std::vector<std::string>& addresses,
                                                        const std::vector<std::string>& macs);
