#include "firewall/captive_plan.h"

#include <arpa/inet.h>

#include <memory>

#include "core/daemon_state.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "core/uci.h"
#include "firewall/whitelist_host.h"

namespace {

std::vector<std::string> dns_servers() {
    std::optional<std::string> option = uci_get("dhcp.lan.dhcp_option");
    std::string text = !option ? "Unavailable" : option->empty() ? "10.200.0.1" : *option;
    std::vector<std::string> servers;
    for (const std::string& piece : split(text, ",")) {
        if (ipv4_valid(piece)) servers.push_back(piece);
    }
    return servers;
}

bool same_address(const std::string& a, const std::string& b) {
    in_addr first{}, second{};
    return inet_pton(AF_INET, a.c_str(), &first) == 1 &&
           inet_pton(AF_INET, b.c_str(), &second) == 1 && first.s_addr == second.s_addr;
}

}  // namespace

CaptivePlan captive_plan() {
    const DaemonState& state = daemon_state();
    std::shared_ptr<const Settings> settings = current_settings();
    if (!settings) settings = std::make_shared<Settings>();
    CaptivePlan plan;
    plan.wan_interface = wan_interface_name();
    plan.lan_bridge = state.lan_bridge;
    plan.wireless_interfaces = state.wireless_interfaces;
    plan.large_memory = state.total_memory_mib > 50;
    plan.enabled_https_redir = settings->enabled_https_redir;
    plan.dns_web_filtering = settings->dns_web_filtering;
    plan.rad_server = settings->rad_server;
    plan.rad_server2 = settings->rad_server2;
    // The admin API writes these settings; quoting keeps a value from running
    // as a command while a plain address stays as it is.
    plan.radius_servers.push_back(shell_quote(settings->rad_server));
    if (ipv4_valid(settings->rad_server2)) {
        plan.radius_servers.push_back(shell_quote(settings->rad_server2));
    }
    plan.dns_servers = dns_servers();
    plan.login_page_host = state.login_page_host;
    return plan;
}

void walled_garden_base(int mode, const CaptivePlan& plan) {
    whitelist_host(mode, plan.login_page_host);
    if (same_address(plan.login_page_host, plan.rad_server)) return;
    whitelist_host(mode, plan.rad_server);
    if (ipv4_valid(plan.rad_server2)) whitelist_host(mode, plan.rad_server2);
}
