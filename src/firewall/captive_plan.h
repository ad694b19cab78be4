// What the captive chains are built from, gathered once per DoNAT/UndoNAT
// from the process state, the settings and the router's DHCP option.
#pragma once

#include <string>
#include <vector>

struct CaptivePlan {
    std::string wan_interface;
    std::string lan_bridge;
    std::vector<std::string> wireless_interfaces;
    bool large_memory = false;  // above 50 MiB: the HTTPS listener exists
    int enabled_https_redir = 0;
    int dns_web_filtering = 0;
    std::string rad_server;
    std::string rad_server2;
    std::vector<std::string> radius_servers;  // rad_server, then rad_server2 when valid
    std::vector<std::string> dns_servers;     // dotted quads of dhcp.lan.dhcp_option
    std::string login_page_host;
};

// Runs "uci -q get dhcp.lan.dhcp_option".
CaptivePlan captive_plan();

// The walled garden's fixed entries: the login page's host and, unless that
// is the primary RADIUS server itself, the RADIUS servers. Mode as for
// whitelist_host.
void walled_garden_base(int mode, const CaptivePlan& plan);
