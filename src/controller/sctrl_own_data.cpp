/*
 * Assembles this access point's SctrlApData from controller state, daemon state, settings, radios
 * and the walled garden. It also runs the info request against itself so that its own AP list
 * record stays current. The self query uses the same steps as a request from the group: the
 * request text is built, parsed and answered from sctrl_own_data. Each record that comes back is
 * then applied.
 */
#include "controller/sctrl_own_data.h"

#include <iterator>
#include <memory>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_dhcp_option.h"
#include "controller/sctrl_probes.h"
#include "controller/sctrl_radio.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_walled_garden.h"
#include "core/daemon_state.h"
#include "core/host_io.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/version.h"
#include "sessions/session_table.h"

namespace {

void fill_settings(SctrlApData& data) {
    std::shared_ptr<const Settings> settings = current_settings();
    // Without loaded settings the four fields keep SctrlApData's defaults.
    if (!settings) return;
    data.https_redirect = settings->enabled_https_redir;
    data.auto_update = settings->auto_update;
    data.dns_web_filter_ip = settings->dns_web_filter_ip;
    data.autostart = settings->autostart;
}

void fill_radios(SctrlApData& data) {
    const RadioInfo radio = sctrl_own_radio();
    data.default_ssid = radio.default_ssid;
    data.guest_ssid = radio.guest_ssid;
    data.default_radio_disabled = radio.default_radio_disabled;
    data.guest_disabled = radio.guest_disabled;
    data.guest_key = radio.guest_key;
    // Empty text when no radio has channels or maximum powers, since the text builders give none
    // then.
    data.channel_text = sctrl_channel_text(radio).value_or("");
    data.power_text = sctrl_power_text(radio).value_or("");
}

void fill_walled_garden(SctrlApData& data) {
    // One flag per entry of data.groups, looked up by the tag at the same index of
    // SCTRL_GROUP_TAGS.
    for (size_t i = 0; i < std::size(data.groups); ++i) {
        data.groups[i] = sctrl_group_on(SCTRL_GROUP_TAGS[i]);
    }
    data.walled_garden = sctrl_custom_list();
}

void apply_answer(const std::optional<std::string>& text) {
    if (!text) return;
    // The parser gets the text with its zero byte, the form in which records travel on the links.
    if (std::optional<SctrlRecord> record = sctrl_parse_record(*text + '\0')) {
        sctrl_ap_list().apply(*record, sctrl_state().clock);
    }
}

}  // namespace

void sctrl_refresh_identity() {
    sctrl_set_ap_mac(mac_of_interface(daemon_state().lan_bridge));
    sctrl_set_ap_model(router_model(CPUINFO_PATH));
}

SctrlApData sctrl_own_data() {
    // Either value missing refreshes both, so the first call after startup reads the MAC and the
    // model.
    if (sctrl_ap_mac().empty() || sctrl_ap_model().empty()) sctrl_refresh_identity();
    const DaemonState& daemon = daemon_state();
    SctrlApData data;
    data.points = sctrl_state().points;
    data.mac = sctrl_ap_mac();
    data.model = sctrl_ap_model();
    data.wan_ip = sctrl_own_wan_ip();
    data.public_ip = sctrl_public_address();
    // 0 when the uptime file cannot be read.
    data.uptime = uptime_seconds(UPTIME_PATH).value_or(0);
    data.active_sessions = session_active_count();
    data.hotspot_enabled = daemon.hotspot_enabled;
    data.dns_web_filtering = daemon.dns_web_filtering;
    data.max_inactive_time = daemon.max_inactive_time;
    fill_settings(data);
    fill_radios(data);
    fill_walled_garden(data);
    data.dhcp_option = sctrl_lan_dhcp_option();
    data.version = CURRENT_VERSION;
    data.update_available = update_available() ? 1 : 0;
    return data;
}

void sctrl_self_query() {
    std::optional<std::string> request = sctrl_build_request();
    if (!request) return;
    std::optional<SctrlRecord> parsed = sctrl_parse_record(*request + '\0');
    if (!parsed) return;
    SctrlAnswer answer = sctrl_answer_request(parsed->items, sctrl_own_data());
    apply_answer(answer.answer);
    // The answer and the walled-garden record are applied in that order, each only when present.
    apply_answer(answer.walled_garden);
}
