// What the daemon knows about the router's LAN and WAN ports, the WAN
// description shown by the admin page and the device information. Written by
// start-up, the maintenance thread and the admin API, read by request
// threads: every access goes through these functions, which lock.
#pragma once

#include <array>
#include <string>

// Placeholders of values that could not be read, or were read empty.
inline constexpr const char* VALUE_UNAVAILABLE = "Unavailable";
inline constexpr const char* VALUE_EMPTY = "!empty!!";

struct PortState {
    std::string lan_saved_interface;  // network.lan._orig_ifname, at most 7 characters
    std::string lan_interface;        // network.lan.ifname, at most 15 characters
    int lan_port_mode = 1;            // 1: the extra port is in the LAN, 0: it serves as WAN
    int ready = 0;                    // the names above are consistent
    int wan_changed = 0;              // set when the WAN was reconfigured; the controller clears it
};

// Slot 0 the protocol, slots 1-5 its details; each at most 79 characters.
using WanDescription = std::array<std::string, 6>;

struct DeviceInfo {
    std::string public_address;
    std::string lan_dns_option;
    std::string radio_disabled;
    std::string guest_radio_disabled;
    std::string ssid;
    std::string guest_ssid;
    std::string guest_key;
    int autostart = 0;
    int enabled_https_redir = 0;
    int dns_web_filtering = 0;
    int ip_based_auth = 0;
    std::string dns_web_filter_ip;
    int auto_update = 0;
    int max_inactive_time = 0;
};

PortState port_state();
void set_port_state(const PortState& state);
WanDescription wan_description();
void set_wan_description(const WanDescription& description);
DeviceInfo device_info();
void set_device_info(const DeviceInfo& info);
