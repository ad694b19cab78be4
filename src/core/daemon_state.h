// Process-wide values set during start-up and the maintenance thread and
// read by every subsystem. Texts in DaemonState are written on the main
// thread before the worker threads start and only read afterwards; the flags
// that change at run time are atomic, and the values that change at run time
// are reached through the locking functions below (readers get copies).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/host_io.h"

struct DaemonState {
    std::atomic<int> reload_mode{0};
    std::string lan_bridge = "br-lan";
    std::vector<std::string> wireless_interfaces{"wlan0"};
    std::string nas_mac_id;         // portal identity, "AA-BB-CC-DD-EE-FF"
    std::string nas_mac_id_radius;  // NAS-Identifier / Called-Station-Id copy
    std::string login_page;
    std::string admin_page;
    std::string router_model = DEFAULT_ROUTER_MODEL;
    in_addr nas_address{};
    double total_memory_mib = 0;
    std::string login_page_url;   // login-page URL in effect
    std::string login_page_host;  // its host, always whitelisted
    std::atomic<int> controller_active{0};

    // Runtime copies of settings that other subsystems change at run time.
    std::atomic<int> auth_encr{0};
    std::atomic<int> interval{0};
    std::atomic<int> hotspot_enabled{0};  // runtime `autostart`
    std::atomic<int> http_port{0};
    std::atomic<int> ssl_port{0};
    std::atomic<int> enc_login{0};
    std::atomic<int> hs_login{0};
    std::atomic<int> dns_web_filtering{0};
    std::atomic<int> radius_timeout{8};
    std::atomic<int> max_inactive_time{900};  // idle time-out in seconds
};

DaemonState& daemon_state();

// The whitelist files' texts as the admin page shows them, the WAN
// interface name ("" when none is configured) and the access point's own
// host name (dnsmasq resolves it to the gateway; the portal's login links
// name it). Start-up sets them; the admin API and the controller change them
// at run time. Readers get copies.
std::string whitelist_text();
void set_whitelist_text(const std::string& text);
std::string device_whitelist_text();
void set_device_whitelist_text(const std::string& text);
std::string wan_interface_name();
void set_wan_interface_name(const std::string& name);
std::string access_point_domain();
void set_access_point_domain(const std::string& domain);

// The values below the maintenance thread keeps for the admin page and the
// controller.

// The router's uptime as the admin page shows it: "%02dh %02dm %02ds\n",
// from one day on "%dd %02dh %02dm %02ds\n"; UPTIME_TEXT_UNREAD until the
// uptime file was read.
inline constexpr const char* UPTIME_TEXT_UNREAD = "00h 00m 00s\n";
std::string uptime_text();
void set_uptime_text(const std::string& text);
// A newer firmware exists and automatic update is off.
bool update_available();
void set_update_available(bool available);

// The admin status page is open: its uptime request starts 60 ticks of
// uptime refreshes and RADIUS probes, which the maintenance thread counts.
void admin_viewing_start();
// One maintenance tick: counts on while viewing, ends after the 60th tick.
void admin_viewing_count_tick();
void admin_viewing_end();
// 0 when nobody views, else 1 + the ticks counted since the request.
int admin_viewing_counter();

// The RADIUS server's status. An Accounting-Response marks the server
// online and shows it so at once; the end of each status cycle shows what
// the online flag says by then, so a probe left with the flag cleared and
// not answered by the next cycle's end shows "Offline".
void radius_status_answered();
bool radius_online();
void radius_online_clear();
void radius_status_refresh();
// "Online" or "Offline", as the admin page shows it; "Offline" at the start.
std::string radius_status_text();
