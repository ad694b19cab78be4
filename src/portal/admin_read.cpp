// The read endpoints: cached display values, settings and the router's
// descriptions, each in its template.
#include <string>

#include "core/daemon_state.h"
#include "core/device_info.h"
#include "core/port_bookkeeping.h"
#include "core/version.h"
#include "core/wan_description.h"
#include "portal/admin_context.h"
#include "portal/admin_endpoint.h"
#include "portal/admin_http.h"
#include "portal/admin_text.h"
#include "portal/cloud_client.h"
#include "portal/device_radios.h"
#include "sessions/session_table.h"

namespace {

constexpr size_t API_KEY_SIZE = 60;
constexpr size_t API_URL_SIZE = 100;

// Copies the current settings, or default-built ones when none are loaded, so the settings
// endpoints always have values to answer with.
Settings settings() {
    std::shared_ptr<const Settings> current = current_settings();
    return current ? *current : Settings{};
}

// Plain values go out under admin_text's JSON head with no Content-Length; number writes the
// integer in decimal.
void text(PortalRequest& request, const std::string& body) { request.answer(admin_text(body)); }
void number(PortalRequest& request, long long value) { request.answer(admin_number(value)); }

void one_eth(PortalRequest& request) {
    const PortState ports = port_state();
    // The port mode is answered as a number only once the port names are consistent; before that
    // the text "Unavailable" goes out.
    if (ports.ready) {
        number(request, ports.lan_port_mode);
    } else {
        text(request, "Unavailable");
    }
}

void network(PortalRequest& request) {
    const WanDescription wan = wan_description();
    // The six description fields, joined by commas in index order.
    text(request,
         wan[0] + "," + wan[1] + "," + wan[2] + "," + wan[3] + "," + wan[4] + "," + wan[5]);
}

void api_net_plans(PortalRequest& request) {
    const std::string api_key = portal_param(request, "api_key", API_KEY_SIZE);
    // The key and the URL come from the request's own parameters, not from the saved settings.
    const std::string api_url = portal_param(request, "api_url", API_URL_SIZE);
    const std::string plans = cloud_internet_plans(api_key, api_url);
    // The head carries the length of the whole plans text and goes out first; the body follows in
    // the pieces that pieces_at_commas returns, each sent by its own answer call.
    request.answer("HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(plans.size()) + "\r\n\r\n");
    for (const std::string& piece : pieces_at_commas(plans)) request.answer(piece);
}

}  // namespace

const AdminEndpoints& admin_read_endpoints() {
    // Built once, on the first call, and kept for the life of the program. Each lambda reads its
    // value when the request runs, so answers follow the current state. find_endpoint searches
    // this table before the write table.
    static const AdminEndpoints endpoints = {
        {"/get_router_model", [](PortalRequest& r) { text(r, daemon_state().router_model); }},
        {"/get_brel_ver", [](PortalRequest& r) { text(r, CURRENT_VERSION); }},
        {"/get_mac_addr", [](PortalRequest& r) { text(r, daemon_state().nas_mac_id); }},
        {"/get_my_ip", [](PortalRequest& r) { text(r, device_info().public_address); }},
        {"/get_uptime",
         [](PortalRequest& r) {
             // Each uptime poll also calls admin_viewing_start before the text is answered.
             admin_viewing_start();
             text(r, uptime_text());
         }},
        {"/get_radius_stat", [](PortalRequest& r) { text(r, radius_status_text()); }},
        {"/get_users_stat", [](PortalRequest& r) { number(r, session_active_count()); }},
        {"/get_one_eth", one_eth},
        {"/get_wifi_ssid", [](PortalRequest& r) { text(r, device_info().ssid); }},
        {"/get_wifi_ssid2", [](PortalRequest& r) { text(r, device_info().guest_ssid); }},
        {"/get_wifi_disabled", [](PortalRequest& r) { text(r, device_info().radio_disabled); }},
        {"/get_wifi_disabled2",
         [](PortalRequest& r) { text(r, device_info().guest_radio_disabled); }},
        {"/get_wifi_pass2", [](PortalRequest& r) { text(r, device_info().guest_key); }},
        {"/get_rad_timeout", [](PortalRequest& r) { number(r, daemon_state().radius_timeout); }},
        {"/get_inactive", [](PortalRequest& r) { number(r, daemon_state().max_inactive_time); }},
        {"/get_enabled_https_redir",
         [](PortalRequest& r) { number(r, device_info().enabled_https_redir); }},
        {"/get_auto_update", [](PortalRequest& r) { number(r, device_info().auto_update); }},
        {"/get_controller_addr", [](PortalRequest& r) { text(r, settings().controller_addr); }},
        {"/get_controller_port", [](PortalRequest& r) { text(r, settings().controller_port); }},
        {"/get_master_slave", [](PortalRequest& r) { number(r, settings().master_slave); }},
        {"/get_ap_domain", [](PortalRequest& r) { text(r, access_point_domain()); }},
        {"/get_dns_web_filtering",
         [](PortalRequest& r) { number(r, device_info().dns_web_filtering); }},
        {"/get_ip_based_auth", [](PortalRequest& r) { number(r, device_info().ip_based_auth); }},
        {"/get_api_vals",
         [](PortalRequest& r) { r.answer(admin_json_with_length(api_values_json(settings()))); }},
        {"/get_api_net_plans", api_net_plans},
        {"/get_dns_web_filter_ip",
         [](PortalRequest& r) { text(r, device_info().dns_web_filter_ip); }},
        {"/get_api_key", [](PortalRequest& r) { text(r, settings().api_key); }},
        {"/get_dns_ip", [](PortalRequest& r) { text(r, device_info().lan_dns_option); }},
        {"/get_autostart", [](PortalRequest& r) { number(r, device_info().autostart); }},
        {"/get_modem_devices",
         [](PortalRequest& r) { text(r, modem_devices_json(admin_paths().sys_root)); }},
        {"/get_modem_data",
         [](PortalRequest& r) { text(r, modem_data_json(admin_paths().modem_db)); }},
        {"/get_redir_url",
         [](PortalRequest& r) { text(r, redirect_url_encoded(settings().hotspot_srv_addr)); }},
        {"/get_secret", [](PortalRequest& r) { text(r, settings().rad_secret); }},
        {"/get_radius_ip", [](PortalRequest& r) { text(r, settings().rad_server); }},
        {"/get_radius2_ip", [](PortalRequest& r) { text(r, settings().rad_server2); }},
        {"/get_portal_name", [](PortalRequest& r) { text(r, settings().portal_name); }},
        {"/get_venue_info_url", [](PortalRequest& r) { text(r, settings().venue_info_url); }},
        {"/get_started", [](PortalRequest& r) { number(r, daemon_state().hotspot_enabled); }},
        {"/get_network", network},
        {"/get_wifichanneles", [](PortalRequest& r) { text(r, radio_channels_json()); }},
        {"/get_devwhitelist", [](PortalRequest& r) { text(r, device_whitelist_text()); }},
        {"/get_whitelist", [](PortalRequest& r) { text(r, whitelist_text()); }},
    };
    // Returned by reference to a const static vector that is never changed after construction, so
    // the pointers find_endpoint hands out stay valid.
    return endpoints;
}
