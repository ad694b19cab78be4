/*
 * Defines the one table that drives both reading and writing of the settings file. Small constexpr
 * builders make a row of each kind, and wrappers change only what the template writes for that
 * row. settings_rows hands the table out in template order. setting_default_text resolves a row's
 * fallback in a fixed order: the deployment value first, then the text, then the number.
 */
#include "core/settings_table.h"

#include <iterator>

#include "core/network_constants.h"

namespace {

// Designated initializers leave every other field at its default, so the row is written with the
// record's value.
constexpr SettingRow text(const char* key, std::string Settings::*member, const char* fallback) {
    return {.key = key, .kind = SettingKind::text, .text = member, .default_text = fallback};
}

// The fallback is read from the deployment record each time a default is needed, not when the
// table is built.
constexpr SettingRow deployed(const char* key, std::string Settings::*member,
                              std::string Deployment::*fallback) {
    return {.key = key, .kind = SettingKind::text, .text = member, .deployment_default = fallback};
}

// Also used for switches, since a number row keeps whatever integer the file holds.
constexpr SettingRow number(const char* key, int Settings::*member, int fallback) {
    return {.key = key, .kind = SettingKind::number, .number = member, .default_number = fallback};
}

// For example, bounded(..., 3600, 60, 86400) turns 59 or 86401 into 3600 when loading.
constexpr SettingRow bounded(const char* key, int Settings::*member, int fallback, int low,
                             int high) {
    return {.key = key,
            .kind = SettingKind::bounded,
            .number = member,
            .default_number = fallback,
            .low = low,
            .high = high};
}

// The fallback is also one of the two accepted values, so a missing key is never logged as
// invalid.
constexpr SettingRow choice(const char* key, std::string Settings::*member, const char* fallback,
                            const char* other) {
    return {.key = key,
            .kind = SettingKind::choice,
            .text = member,
            .default_text = fallback,
            .other_choice = other};
}

// Written with this text whatever the record holds; without a text, with
// the loader's default.
constexpr SettingRow fixed(SettingRow row, const char* written = nullptr) {
    // A null written text means the template writes setting_default_text(row).
    row.write = SettingWrite::fixed;
    row.fixed_text = written;
    return row;
}

// Nothing is written while the member is empty text or a number other than 1, so older files keep
// their layout.
constexpr SettingRow when_set(SettingRow row) {
    row.write = SettingWrite::when_set;
    return row;
}

// The loader still reads the key, but a full rewrite drops it from the file.
constexpr SettingRow never_written(SettingRow row) {
    row.write = SettingWrite::never;
    return row;
}

// A key the template writes and the loader never reads.
constexpr SettingRow unread(const char* key, const char* written) {
    // With no member, read_row skips this row, and a fixed write never asks for a member value.
    return fixed({.key = key, .kind = SettingKind::text}, written);
}

// The template's fixed values differ from the loader's defaults in
// speed_limit, gw_id, ssl_port, is_radius and dns_server: files written by
// the admin page have always held these, and routers run with them.
constexpr SettingRow ROWS[] = {
    deployed("hotspot_srv_addr", &Settings::hotspot_srv_addr, &Deployment::login_url),
    fixed(text("gw_inteface", &Settings::gw_inteface, "br-lan")),
    fixed(text("gw_addr", &Settings::gw_addr, LAN_GATEWAY_ADDRESS)),
    fixed(text("speed_limit", &Settings::speed_limit, "50"), "999"),
    text("max_inactive_time", &Settings::max_inactive_time, "900"),
    fixed(text("gw_id", &Settings::gw_id, "pemberlux_1"), "hotspot_1"),
    fixed(number("is_service", &Settings::is_service, 1)),
    fixed(number("auth_encr", &Settings::auth_encr, 0)),
    fixed(number("interval", &Settings::interval, 5)),
    number("autostart", &Settings::autostart, 0),
    fixed(number("http_port", &Settings::http_port, 80)),
    fixed(number("ssl_port", &Settings::ssl_port, 443), "463"),
    fixed(number("enc_login", &Settings::enc_login, 0)),
    never_written(number("hs_login", &Settings::hs_login, 0)),
    fixed(number("rad_acctport", &Settings::rad_acctport, 1813)),
    fixed(number("rad_authport", &Settings::rad_authport, 1812)),
    fixed(number("rad_coaport", &Settings::rad_coaport, 3799)),
    text("rad_secret", &Settings::rad_secret, "kopram"),
    deployed("rad_server2", &Settings::rad_server2, &Deployment::radius_server2),
    deployed("rad_server", &Settings::rad_server, &Deployment::radius_server),
    number("rad_timeout", &Settings::rad_timeout, 8),
    fixed(number("is_radius", &Settings::is_radius, 0), "1"),
    fixed(text("web_folder", &Settings::web_folder, "Default")),
    fixed(text("dns_server", &Settings::dns_server, "8.8.8.8"), "208.67.222.222"),
    unread("local_hs", "0"),
    number("enabled_https_redir", &Settings::enabled_https_redir, 0),
    number("dns_web_filtering", &Settings::dns_web_filtering, 0),
    deployed("dns_web_filter_ip", &Settings::dns_web_filter_ip, &Deployment::dns_filter_ip),
    number("auto_update", &Settings::auto_update, 1),
    number("master_slave", &Settings::master_slave, 0),
    number("ip_based_auth", &Settings::ip_based_auth, 0),
    text("api_key", &Settings::api_key, "00-00-00-00-00"),
    number("api_show_connect", &Settings::api_show_connect, 1),
    text("api_net_plan", &Settings::api_net_plan, "1"),
    text("api_net_plan_name", &Settings::api_net_plan_name, "Unknow Plan"),
    deployed("api_url", &Settings::api_url, &Deployment::api_url),
    deployed("controller_addr", &Settings::controller_addr, &Deployment::controller_host),
    text("controller_port", &Settings::controller_port, "4446"),
    // The keys below came later; files without them must stay as they were,
    // so the switch and the optional texts are written only when set.
    when_set(number("rad_require_message_authenticator",
                    &Settings::rad_require_message_authenticator, 0)),
    deployed("api_secret_key", &Settings::api_secret_key, &Deployment::api_secret_key),
    when_set(text("api_operator_key", &Settings::api_operator_key, "")),
    number("admin_idle_timeout", &Settings::admin_idle_timeout, DEFAULT_ADMIN_IDLE_SECONDS),
    number("roam_ready_timeout", &Settings::roam_ready_timeout, 10),
    choice("firewall_backend", &Settings::firewall_backend, "iptables", "nftables"),
    bounded("walled_garden_name_timeout", &Settings::walled_garden_name_timeout, 3600, 60, 86400),
    when_set(text("update_command", &Settings::update_command, "")),
    when_set(text("portal_name", &Settings::portal_name, "")),
    when_set(text("venue_info_url", &Settings::venue_info_url, "")),
};

}  // namespace

// The span covers the whole array, so its order is the order of lines in the template.
std::span<const SettingRow> settings_rows() { return ROWS; }

std::string setting_default_text(const SettingRow& row) {
    // Deployed rows set no default_text, so the deployment record is used for them. Text rows give
    // their text, such as "br-lan" for gw_inteface. Number rows give their number as text, such as
    // "8" for rad_timeout.
    if (row.deployment_default != nullptr) return deployment().*row.deployment_default;
    if (row.default_text != nullptr) return row.default_text;
    return std::to_string(row.default_number);
}
