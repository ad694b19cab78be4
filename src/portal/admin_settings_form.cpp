#include "portal/admin_settings_form.h"

#include <algorithm>
#include <cstdlib>

#include "core/daemon_state.h"
#include "core/device_info.h"
#include "core/dns_filter_line.h"
#include "core/env.h"
#include "core/log.h"
#include "core/network_constants.h"
#include "core/runners.h"
#include "core/str_utils.h"
#include "core/uci.h"
#include "firewall/dnsmasq_conf.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"

namespace {

constexpr int INACTIVE_MIN = 60;
constexpr int INACTIVE_MAX = 86400;
// Room for what the captive-portal API refuses as too long, so that it is
// refused rather than cut.
constexpr size_t PORTAL_VALUE_SIZE = 1024;

int number(PortalRequest& request, const char* name, size_t size) {
    return std::atoi(portal_param(request, name, size).c_str());
}

// The form's values over the settings in effect; the keys the form lacks
// keep their values.
void take_form_values(PortalRequest& r, Settings& s) {
    s.hotspot_srv_addr = portal_param(r, "redir_url", 100);
    s.max_inactive_time =
        std::to_string(std::clamp(number(r, "inactive", 10), INACTIVE_MIN, INACTIVE_MAX));
    s.autostart = number(r, "val", 2);
    s.rad_secret = portal_param(r, "rad_secret", 100);
    s.rad_server2 = portal_param(r, "radius2_ip", 100);
    s.rad_server = portal_param(r, "radius_ip", 100);
    s.rad_timeout = number(r, "radius_timeout", 10);
    s.enabled_https_redir = number(r, "enbl_https_redir", 10);
    s.dns_web_filtering = number(r, "dns_web_filtering", 10);
    s.dns_web_filter_ip = portal_param(r, "dns_web_filter_ip", 32);
    s.auto_update = number(r, "auto_update", 10);
    s.master_slave = number(r, "master_slave", 10);
    s.ip_based_auth = number(r, "ip_based_auth", 10);
    s.api_key = portal_param(r, "api_key", 64);
    s.api_show_connect = number(r, "api_show_connect", 10);
    s.api_net_plan = portal_param(r, "api_net_plan", 32);
    s.api_net_plan_name = portal_param(r, "api_net_plan_name", 100);
    s.api_url = portal_param(r, "api_url", 100);
    s.controller_addr = portal_param(r, "controller_addr", 64);
    s.controller_port = portal_param(r, "controller_port", 64);
    s.portal_name = portal_param(r, "portal_name", PORTAL_VALUE_SIZE);
    s.venue_info_url = portal_param(r, "venue_info_url", PORTAL_VALUE_SIZE);
}

void update_runtime_copies(const Settings& s) {
    DeviceInfo info = device_info();
    info.autostart = s.autostart;
    info.enabled_https_redir = s.enabled_https_redir;
    info.dns_web_filtering = s.dns_web_filtering;
    info.ip_based_auth = s.ip_based_auth;
    info.dns_web_filter_ip = s.dns_web_filter_ip;
    info.auto_update = s.auto_update;
    set_device_info(info);
    DaemonState& state = daemon_state();
    state.dns_web_filtering = s.dns_web_filtering;
    state.max_inactive_time = std::atoi(s.max_inactive_time.c_str());
    state.radius_timeout = radius_timeout_seconds(s);
}

// A host name dnsmasq can take in an address line: letters, digits, dots
// and dashes.
bool domain_usable(const std::string& domain) {
    return !domain.empty() &&
           domain.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
               std::string::npos;
}

void set_access_point_domain_everywhere(const std::string& domain) {
    const AdminPaths& paths = admin_paths();
    const std::string server = "/" + domain + "/" + LAN_GATEWAY_ADDRESS;
    if (!uci_set_if_changed("dhcp.@dnsmasq[0].server", "dhcp.@dnsmasq[0].server=" + server,
                            server)) {
        return;
    }
    uci_commit("dhcp");
    set_access_point_domain(domain);
    conf_replace_line_strict("address=", "address=" + server + "\n", paths.dnsmasq_conf);
    run_command("/etc/init.d/dnsmasq restart");
}

// The option text in double quotes while the shell takes it literally
// there, else single-quoted.
std::string option_word(const std::string& option) {
    if (option.find_first_of("$`\\\"") == std::string::npos) return "\"" + option + "\"";
    return shell_quote(option);
}

}  // namespace

void admin_set_autostart(PortalRequest& request) {
    const std::shared_ptr<const Settings> before = current_settings();
    Settings values = before ? *before : settings_defaults();
    take_form_values(request, values);
    const std::string ap_domain = portal_param(request, "ap_domain", 64);
    const AdminPaths& paths = admin_paths();
    if (!settings_write_full(values, paths.config)) settings_load(paths.config);
    std::shared_ptr<const Settings> settings = current_settings();
    if (settings) {
        update_runtime_copies(*settings);
        conf_replace_line(
            "server=", dns_filter_line(settings->dns_web_filtering, settings->dns_web_filter_ip),
            paths.dnsmasq_conf);
        admin_run(admin_hooks().captive_api_follow, *settings);
    }
    if (domain_usable(ap_domain)) {
        set_access_point_domain_everywhere(ap_domain);
    } else if (!ap_domain.empty()) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                    "access point domain refused: %s", ap_domain.c_str());
    }
    admin_run(admin_hooks().records_changed);
    request.answer(admin_text("ok"));
}

void admin_set_dns(PortalRequest& request) {
    const std::string dns = portal_param(request, "dns", 100);
    const std::optional<std::string> stored = uci_get("dhcp.lan.dhcp_option");
    const std::string current = !stored           ? VALUE_UNAVAILABLE
                                : stored->empty() ? LAN_GATEWAY_ADDRESS
                                                  : *stored;
    if (current != dns) {
        const std::string commands[] = {
            "uci set dhcp.lan.dhcp_option=" + option_word("6," + dns) + "  > /dev/null 2>&1",
            "uci set dhcp.lan.ra_management=\"1\"   > /dev/null 2>&1",
            "uci commit dhcp  > /dev/null 2>&1",
            "/etc/init.d/dnsmasq reload  > /dev/null 2>&1",
        };
        for (const std::string& command : commands) {
            if (!env().read_output(command)) break;
        }
    }
    admin_run(admin_hooks().refresh_lan_dns);
    admin_run(admin_hooks().records_changed);
    request.answer(admin_text("ok"));
}
