/*
 * Handles the hotspot settings form and the LAN DNS option. admin_set_autostart copies the
 * settings in effect, or the defaults when none are loaded, and lays the form's values over them.
 * It refuses the form when a number field holds non-digits or the merged settings fail
 * admin_settings_refusal. Otherwise it writes the whole file and pushes the reloaded settings into
 * the device info, the daemon state, the RADIUS client, dnsmasq's configuration and the
 * captive-portal API hook. The access point domain is handled after the write and never blocks it.
 * admin_set_dns rewrites the DHCP option through uci only when it differs from the stored one.
 */
#include "portal/admin_settings_form.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "core/ap_domain_entry.h"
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
#include "portal/admin_settings_check.h"
#include "radius/daemon_client.h"

namespace {

// The idle time-out's range in seconds: one minute to one day.
constexpr int INACTIVE_MIN = 60;
constexpr int INACTIVE_MAX = 86400;
// Room for what the captive-portal API refuses as too long, so that it is
// refused rather than cut.
constexpr size_t PORTAL_VALUE_SIZE = 1024;

// atoi yields 0 for text that does not start with a digit and reports nothing, which is why
// number_refusal checks the digits separately.
int number(PortalRequest& request, const char* name, size_t size) {
    return std::atoi(portal_param(request, name, size).c_str());
}

// The form's number fields that hold something other than digits.
std::optional<std::string> number_refusal(PortalRequest& request) {
    const std::pair<const char*, const char*> fields[] = {
        {"inactive", "the idle time-out"},
        {"radius_timeout", "the RADIUS timeout"},
    };
    for (const auto& [name, label] : fields) {
        // Only 10 characters are read. An empty field passes, because find_first_not_of finds
        // nothing in it.
        const std::string text = portal_param(request, name, 10);
        if (text.find_first_not_of("0123456789") != std::string::npos) {
            return std::string(label) + " \"" + text + "\" is not a number of seconds";
        }
    }
    return std::nullopt;
}

// The form's values over the settings in effect; the keys the form lacks
// keep their values.
void take_form_values(PortalRequest& r, Settings& s) {
    s.hotspot_srv_addr = portal_param(r, "redir_url", 100);
    // Example: "30" becomes "60" and "100000" becomes "86400"; the value is stored as text.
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

// The RADIUS client sends the next request to the servers as saved.
void radius_follow(const Settings& s) {
    // A second server that is not an address, such as empty or "none", is passed as empty.
    radius_daemon_set_servers(s.rad_server, ipv4_valid(s.rad_server2) ? s.rad_server2 : "",
                              s.rad_authport, s.rad_acctport, s.rad_secret);
}

// "ok", with what the saved settings do not do yet: the changes that
// apply at the next restart, and why a named captive-portal API is off.
std::string saved_answer(const std::vector<std::string>& needing_restart,
                         const std::optional<std::string>& api_off) {
    std::string answer = "ok";
    for (size_t i = 0; i < needing_restart.size(); ++i) {
        // Example: two names give "ok; applies at the next restart: login page URL, group role".
        answer += (i == 0 ? "; applies at the next restart: " : ", ") + needing_restart[i];
    }
    if (api_off) answer += "; the captive-portal API stays off: " + *api_off;
    return answer;
}

void update_runtime_copies(const Settings& s) {
    // device_info gives a value that is changed here and written back whole with set_device_info.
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
    // An empty domain is not usable, so a form without ap_domain leaves the domain alone.
    return !domain.empty() &&
           domain.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
               std::string::npos;
}

void set_access_point_domain_everywhere(const std::string& domain) {
    const AdminPaths& paths = admin_paths();
    const std::string entry = ap_domain_server_entry(domain);
    // The old domain's entry goes; the operator's own servers stay.
    if (!uci_list_replace(AP_DOMAIN_SERVER_KEY, entry, [](const std::string& old) {
            return ap_domain_of_server_entry(old).has_value();
        })) {
        return;
    }
    uci_commit("dhcp");
    set_access_point_domain(domain);
    conf_replace_line_strict("address=", "address=" + entry + "\n", paths.dnsmasq_conf);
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
    // A copy, so the restart comparison still sees the settings from before the write.
    const Settings was = before ? *before : settings_defaults();
    Settings values = was;
    take_form_values(request, values);
    // The digit check runs first, so its wording wins over the settings checks.
    std::optional<std::string> refusal = number_refusal(request);
    if (!refusal) refusal = admin_settings_refusal(values);
    if (refusal) {
        request.answer(admin_text("error: " + *refusal));
        return;
    }
    const std::string ap_domain = portal_param(request, "ap_domain", 64);
    const AdminPaths& paths = admin_paths();
    // Loading the file again makes the settings in effect follow what the file holds after the
    // failed write.
    if (!settings_write_full(values, paths.config)) {
        settings_load(paths.config);
        request.answer(admin_text("error: the settings could not be stored in " + paths.config +
                                  " (a value with a line break, or the file cannot be written)"));
        return;
    }
    std::optional<std::string> api_off;
    // Read back after the write, so the runtime copies follow the settings as stored. When none
    // can be read, the runtime copies and the API stay as they were.
    std::shared_ptr<const Settings> settings = current_settings();
    if (settings) {
        update_runtime_copies(*settings);
        radius_follow(*settings);
        conf_replace_line(
            "server=", dns_filter_line(settings->dns_web_filtering, settings->dns_web_filter_ip),
            paths.dnsmasq_conf);
        const AdminHooks hooks = admin_hooks();
        if (hooks.captive_api_follow) api_off = hooks.captive_api_follow(*settings);
        // Without a portal name, the API's reason is left out of the answer.
        if (settings->portal_name.empty()) api_off.reset();
    }
    if (domain_usable(ap_domain)) {
        set_access_point_domain_everywhere(ap_domain);
    } else if (!ap_domain.empty()) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                    "access point domain refused: %s", ap_domain.c_str());
    }
    admin_run(admin_hooks().records_changed);
    request.answer(admin_text(saved_answer(admin_settings_needing_restart(was, values), api_off)));
}

void admin_set_dns(PortalRequest& request) {
    const std::string dns = portal_param(request, "dns", 100);
    const std::optional<std::string> stored = uci_get("dhcp.lan.dhcp_option");
    // A missing option reads as VALUE_UNAVAILABLE and an empty one as the LAN gateway address, so
    // posting the gateway address while the option is empty changes nothing.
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
            // A failed command stops the chain, so an option that was not set is neither committed
            // nor reloaded.
            if (!env().read_output(command)) break;
        }
    }
    // These hooks run whether or not the option changed.
    admin_run(admin_hooks().refresh_lan_dns);
    admin_run(admin_hooks().records_changed);
    request.answer(admin_text("ok"));
}
