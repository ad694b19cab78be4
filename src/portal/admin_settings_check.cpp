/*
 * Checks a settings value before it is stored, and lists which changed settings wait for a
 * restart. admin_settings_refusal runs its checks in a fixed order and returns the first failure's
 * wording, so a form with several faults reports only the earliest one.
 * admin_settings_needing_restart compares two whole settings values field by field. Neither
 * function touches files or daemon state.
 */
#include "portal/admin_settings_check.h"

#include <cstdlib>

#include "core/str_utils.h"
#include "portal/portal_text.h"

namespace {

constexpr long PORT_MAX = 65535;

// The digits-only test refuses signs and spaces that strtol would accept, and five digits keep
// strtol far from overflow; "0" and "65536" pass this test and then fail the range.
bool port_number(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long port = std::strtol(text.c_str(), nullptr, 10);
    return port >= 1 && port <= PORT_MAX;
}

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

std::optional<std::string> admin_settings_refusal(const Settings& s) {
    if (!ipv4_valid(s.rad_server)) {
        return "the RADIUS server " + quoted(s.rad_server) + " is not an IPv4 address";
    }
    // Empty and "none" both mean no second server, so only other text must parse as an address.
    if (!s.rad_server2.empty() && s.rad_server2 != "none" && !ipv4_valid(s.rad_server2)) {
        return "the second RADIUS server " + quoted(s.rad_server2) +
               " is not an IPv4 address (leave it empty for none)";
    }
    if (s.rad_secret.empty()) return "the RADIUS secret is empty";
    if (!is_web_url(s.hotspot_srv_addr)) {
        return "the login page URL " + quoted(s.hotspot_srv_addr) +
               " does not start with http:// or https://";
    }
    // The filter address is checked only while filtering is 1, so a stale address may stay stored
    // while filtering is off.
    if (s.dns_web_filtering == 1 && !ipv4_valid(s.dns_web_filter_ip)) {
        return "DNS web filtering needs the filtering DNS server's IPv4 address";
    }
    if (!s.controller_port.empty() && !port_number(s.controller_port)) {
        return "the controller port " + quoted(s.controller_port) +
               " is not a port number (1 to 65535)";
    }
    return std::nullopt;
}

std::vector<std::string> admin_settings_needing_restart(const Settings& before,
                                                        const Settings& after) {
    std::vector<std::string> names;
    auto note = [&](bool changed, const char* name) {
        if (changed) names.emplace_back(name);
    };
    note(before.hotspot_srv_addr != after.hotspot_srv_addr, "login page URL");
    note(before.enabled_https_redir != after.enabled_https_redir, "HTTPS redirect");
    note(before.dns_web_filtering != after.dns_web_filtering, "DNS web filtering");
    note(before.master_slave != after.master_slave, "group role");
    note(before.controller_addr != after.controller_addr, "controller address");
    note(before.controller_port != after.controller_port, "controller port");
    return names;
}
