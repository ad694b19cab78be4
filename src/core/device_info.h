// The device information the admin API shows. Refreshed by start-up, the
// maintenance thread and the admin login, read by request threads: every
// access locks.
#pragma once

#include <string>

#include "core/settings.h"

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
};

DeviceInfo device_info();
void set_device_info(const DeviceInfo& info);

// Refreshes device_info(): public address, LAN DNS option, radio settings and
// the runtime copies of a few settings; also the runtime idle time-out
// (daemon_state().max_inactive_time).
void device_info_refresh(const Settings& settings);
