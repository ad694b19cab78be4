/*
 * Keeps one process-wide DeviceInfo behind a Guarded lock and rebuilds it from uci values, a
 * public-address lookup and the Settings. device_info_refresh fills a whole new record locally and
 * publishes it with one set, so readers see either the old record or the new one, never a mix.
 */
#include "core/device_info.h"

#include <cstdlib>
#include <optional>

#include "core/daemon_state.h"
#include "core/deployment.h"
#include "core/guarded.h"
#include "core/network_constants.h"
#include "core/shell_readers.h"
#include "core/uci.h"

namespace {

Guarded<DeviceInfo>& info_now() {
    static Guarded<DeviceInfo> info;
    return info;
}

// A missing key and an empty value both show as VALUE_UNAVAILABLE.
std::string value_or_unavailable(const std::string& key) {
    std::optional<std::string> value = uci_get(key);
    return value && !value->empty() ? *value : VALUE_UNAVAILABLE;
}

}  // namespace

DeviceInfo device_info() { return info_now().get(); }

void set_device_info(const DeviceInfo& info) { info_now().set(info); }

void device_info_refresh(const Settings& settings) {
    DeviceInfo info;
    std::optional<std::string> address =
        shell_first_line("wget -q -T 3 -O - " + deployment().public_ip_echo_url, 32);
    info.public_address = address && !address->empty() ? *address : VALUE_UNAVAILABLE;

    std::optional<std::string> dns = uci_get("dhcp.lan.dhcp_option");
    // Three cases: no uci value gives VALUE_UNAVAILABLE, an empty value shows LAN_GATEWAY_ADDRESS,
    // and anything else is shown as read.
    info.lan_dns_option = !dns ? VALUE_UNAVAILABLE : dns->empty() ? LAN_GATEWAY_ADDRESS : *dns;

    info.radio_disabled = value_or_unavailable("wireless.default_radio0.disabled");
    info.guest_radio_disabled = value_or_unavailable("wireless.guest0.disabled");
    info.ssid = value_or_unavailable("wireless.default_radio0.ssid");
    info.guest_ssid = value_or_unavailable("wireless.guest0.ssid");

    std::optional<std::string> key = uci_get("wireless.guest0.key");
    // Unlike the radio fields, an empty key reads VALUE_EMPTY, so an unset key stays distinct from
    // one that could not be read.
    info.guest_key = !key ? VALUE_UNAVAILABLE : key->empty() ? VALUE_EMPTY : *key;

    info.autostart = settings.autostart;
    info.enabled_https_redir = settings.enabled_https_redir;
    info.dns_web_filtering = settings.dns_web_filtering;
    info.ip_based_auth = settings.ip_based_auth;
    info.dns_web_filter_ip = settings.dns_web_filter_ip;
    info.auto_update = settings.auto_update;
    set_device_info(info);
    // atoi gives 0 for text that is not a number, so a malformed setting makes the idle time-out
    // 0.
    daemon_state().max_inactive_time = std::atoi(settings.max_inactive_time.c_str());
}
