#include "controller/sctrl_records.h"

namespace {

constexpr int ID_MASTER_MAC = 10;
constexpr int ID_AP_MAC = 12;
constexpr int ID_WAN_IP = 14;
constexpr int ID_ANSWERED = 15;
constexpr int ID_MASTER = 16;
constexpr int ID_CHANNELS = 22;
constexpr int ID_POWERS = 23;
constexpr int ID_GROUP_FIRST = 40;
constexpr int ID_GROUP_LAST = 47;
constexpr int ID_WALLED_GARDEN = 48;
constexpr int ID_CLIENT_MAC_TO_LOG_OUT = 85;
constexpr int POINTS_DECIMALS = 6;  // as "%lf" prints them
constexpr int LOAD_DECIMALS = 2;
constexpr int ITEM_ON = 6;
constexpr int ITEM_OFF = 7;

void write_value(SctrlRecordWriter& writer, int id, const std::string& value) {
    writer.text(id, value);
}
void write_value(SctrlRecordWriter& writer, int id, int value) { writer.number(id, value); }
void write_value(SctrlRecordWriter& writer, int id, uint64_t value) { writer.number(id, value); }
void write_value(SctrlRecordWriter& writer, int id, double value) {
    writer.number(id, value, POINTS_DECIMALS);
}
void write_value(SctrlRecordWriter& writer, int id, const std::optional<std::string>& value) {
    if (value) writer.text(id, *value);
}

void read_value(const SctrlRecord& record, int id, std::string& value) {
    if (const std::string* found = sctrl_value(record, id)) value = *found;
}
void read_value(const SctrlRecord& record, int id, int& value) {
    value = sctrl_int_value(record, id);
}
void read_value(const SctrlRecord& record, int id, uint64_t& value) {
    value = sctrl_u64_value(record, id);
}
void read_value(const SctrlRecord& record, int id, double& value) {
    value = sctrl_double_value(record, id);
}
void read_value(const SctrlRecord& record, int id, std::optional<std::string>& value) {
    if (const std::string* found = sctrl_value(record, id)) value = *found;
}

// Hands visit the member of an AP's data that carries the id; false when no
// member does.
template <class Data, class Visit>
bool visit_ap_value(Data& ap, int id, Visit&& visit) {
    if (id >= ID_GROUP_FIRST && id <= ID_GROUP_LAST) {
        visit(ap.groups[id - ID_GROUP_FIRST]);
        return true;
    }
    switch (id) {
        case 11:
            visit(ap.points);
            break;
        case 12:
            visit(ap.mac);
            break;
        case 13:
            visit(ap.model);
            break;
        case 14:
            visit(ap.wan_ip);
            break;
        case 15:
            visit(ap.answered);
            break;
        case 16:
            visit(ap.master);
            break;
        case 17:
            visit(ap.default_ssid);
            break;
        case 18:
            visit(ap.guest_ssid);
            break;
        case 19:
            visit(ap.default_radio_disabled);
            break;
        case 20:
            visit(ap.guest_disabled);
            break;
        case 21:
            visit(ap.guest_key);
            break;
        case 22:
            visit(ap.channel_text);
            break;
        case 23:
            visit(ap.power_text);
            break;
        case 24:
            visit(ap.https_redirect);
            break;
        case 25:
            visit(ap.auto_update);
            break;
        case 27:
            visit(ap.dns_web_filtering);
            break;
        case 28:
            visit(ap.dns_web_filter_ip);
            break;
        case 29:
            visit(ap.public_ip);
            break;
        case 30:
            visit(ap.uptime);
            break;
        case 33:
            visit(ap.active_sessions);
            break;
        case 34:
            visit(ap.autostart);
            break;
        case 35:
            visit(ap.hotspot_enabled);
            break;
        case 36:
            visit(ap.max_inactive_time);
            break;
        case 38:
            visit(ap.dhcp_option);
            break;
        case 48:
            visit(ap.walled_garden);
            break;
        case 81:
            visit(ap.version);
            break;
        case 82:
            visit(ap.update_available);
            break;
        default:
            return false;
    }
    return true;
}

// Writes the AP's field for the id, when it has one.
bool write_ap_value(SctrlRecordWriter& writer, const SctrlApData& ap, int id) {
    return visit_ap_value(ap, id, [&](const auto& value) { write_value(writer, id, value); });
}

template <class Event, class Visit>
void visit_session_values(Event& event, Visit&& visit) {
    visit(53, event.user_name);
    visit(54, event.address);
    visit(55, event.mac);
    visit(56, event.download_rate);
    visit(57, event.upload_rate);
    visit(58, event.download_total);
    visit(59, event.upload_total);
    visit(60, event.remaining_time);
    visit(61, event.data_quota);
    visit(62, event.device_type);
    visit(63, event.reserved);
}

template <class Settings, class Visit>
void visit_settings(Settings& settings, Visit&& visit) {
    visit(12, settings.ap_mac);
    visit(14, settings.wan_ip);
    visit(17, settings.default_ssid);
    visit(18, settings.guest_ssid);
    visit(19, settings.default_radio_disabled);
    visit(20, settings.guest_disabled);
    visit(21, settings.guest_key);
    visit(22, settings.channels);
    visit(23, settings.tx_powers);
    visit(24, settings.https_redirect);
    visit(25, settings.auto_update);
    visit(26, settings.reboot);
    visit(27, settings.dns_web_filtering);
    visit(28, settings.dns_web_filter_ip);
    visit(34, settings.autostart);
    visit(36, settings.max_inactive_time);
    visit(38, settings.dns_servers);
    for (int id = ID_GROUP_FIRST; id <= ID_GROUP_LAST; ++id) {
        visit(id, settings.groups[id - ID_GROUP_FIRST]);
    }
    visit(48, settings.custom_list);
    visit(83, settings.update_request);
}

std::optional<std::string> build_session_event(int type, const SctrlDeviceEvent& event,
                                               bool hand_over) {
    SctrlRecordWriter writer(SCTRL_KIND_EVENT, type, SCTRL_RECORD_BYTES);
    visit_session_values(event, [&](int id, const auto& value) { write_value(writer, id, value); });
    if (hand_over) {
        writer.text(65, event.ap_wan_ip);
        writer.number(66, event.hand_over);
    }
    return writer.finish();
}

std::optional<std::string> build_walled_garden_answer(const SctrlApData& own) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    writer.text(ID_WALLED_GARDEN, own.walled_garden);
    writer.text(ID_WAN_IP, own.wan_ip);
    return writer.finish();
}

}  // namespace

const std::vector<int>& sctrl_request_ids() {
    static const std::vector<int> ids = {11, 12, 13, 14, 22, 23, 17, 19, 18, 20, 21, 29,
                                         30, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43, 44,
                                         45, 46, 47, 48, 81, 82, 24, 27, 28, 25};
    return ids;
}

std::optional<std::string> sctrl_build_request() {
    SctrlRecordWriter writer(SCTRL_KIND_REQUEST, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    for (int id : sctrl_request_ids()) writer.item(id);
    writer.end_with_tab();
    return writer.finish();
}

SctrlAnswer sctrl_answer_request(const std::vector<int>& asked_ids, const SctrlApData& own) {
    SctrlAnswer result;
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    for (int id : asked_ids) {
        if (id == ID_WALLED_GARDEN && !result.walled_garden) {
            result.walled_garden = build_walled_garden_answer(own);
        }
        if ((id == ID_CHANNELS && own.channel_text.empty()) ||
            (id == ID_POWERS && own.power_text.empty())) {
            continue;
        }
        // Answered and master are the asker's view of this AP, not ours.
        const bool has_value = id != ID_WALLED_GARDEN && id != ID_ANSWERED && id != ID_MASTER;
        if (!has_value || !write_ap_value(writer, own, id)) {
            writer.text(SCTRL_ID_UNKNOWN, SCTRL_UNKNOWN_VALUE);
        }
    }
    result.answer = writer.finish();
    return result;
}

std::optional<std::string> sctrl_build_ap_record(const SctrlApData& ap,
                                                 const std::string& master_mac) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    for (int id : {11, 12, 13, 14, 15, 16}) write_ap_value(writer, ap, id);
    writer.text(ID_MASTER_MAC, master_mac);
    if (!ap.channel_text.empty()) write_ap_value(writer, ap, ID_CHANNELS);
    if (!ap.power_text.empty()) write_ap_value(writer, ap, ID_POWERS);
    for (int id : {17, 19, 18, 20, 21, 29, 30, 33, 34, 35, 36, 38, 40,
                   43, 44, 41, 47, 42, 45, 46, 81, 24, 27, 28, 25, 82}) {
        write_ap_value(writer, ap, id);
    }
    return writer.finish();
}

std::optional<std::string> sctrl_build_walled_garden_record(const std::string& ap_mac,
                                                            const std::string& list) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    writer.text(ID_AP_MAC, ap_mac);
    writer.text(ID_WALLED_GARDEN, list);
    return writer.finish();
}

SctrlApData sctrl_read_ap_data(const SctrlRecord& record) {
    SctrlApData ap;
    for (const auto& entry : record.values) {
        const int id = entry.first;
        visit_ap_value(ap, id, [&](auto& value) { read_value(record, id, value); });
    }
    return ap;
}

std::optional<std::string> sctrl_build_control(const SctrlControl& control) {
    if (control.status_period < 0 || control.status_period > 999 || control.record_period < 0 ||
        control.record_period > 999) {
        return std::nullopt;
    }
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_CONTROL, SCTRL_CONTROL_BYTES);
    writer.item(control.reporting ? ITEM_ON : ITEM_OFF);
    writer.item(control.status_period);
    writer.item(control.record_period);
    return writer.finish();
}

SctrlControl sctrl_read_control(const SctrlRecord& record) {
    SctrlControl control;
    if (record.type != SCTRL_TYPE_CONTROL || record.items.size() != 3) return control;
    control.reporting = record.items[0] == ITEM_ON;
    control.status_period = record.items[1];
    control.record_period = record.items[2];
    return control;
}

std::optional<std::string> sctrl_build_status(const SctrlStatus& status) {
    SctrlRecordWriter writer(SCTRL_KIND_EVENT, SCTRL_TYPE_STATUS, SCTRL_STATUS_BYTES);
    writer.text(12, status.ap_mac);
    writer.number(72, status.download_rate);
    writer.number(73, status.upload_rate);
    writer.number(33, status.active_sessions);
    writer.number(75, status.memory_total);
    writer.number(76, status.memory_used);
    writer.number(77, status.memory_free);
    writer.number(78, status.load_1, LOAD_DECIMALS);
    writer.number(79, status.load_5, LOAD_DECIMALS);
    writer.number(80, status.load_15, LOAD_DECIMALS);
    writer.number(86, status.reporting);
    return writer.finish();
}

SctrlStatus sctrl_read_status(const SctrlRecord& record) {
    SctrlStatus status;
    read_value(record, 12, status.ap_mac);
    read_value(record, 72, status.download_rate);
    read_value(record, 73, status.upload_rate);
    read_value(record, 33, status.active_sessions);
    read_value(record, 75, status.memory_total);
    read_value(record, 76, status.memory_used);
    read_value(record, 77, status.memory_free);
    read_value(record, 78, status.load_1);
    read_value(record, 79, status.load_5);
    read_value(record, 80, status.load_15);
    read_value(record, 86, status.reporting);
    return status;
}

std::optional<std::string> sctrl_build_login(const SctrlDeviceEvent& event) {
    return build_session_event(SCTRL_TYPE_LOGIN, event, false);
}

std::optional<std::string> sctrl_build_active(const SctrlDeviceEvent& event) {
    return build_session_event(SCTRL_TYPE_ACTIVE, event, true);
}

std::optional<std::string> sctrl_build_logout(const SctrlDeviceEvent& event) {
    return build_session_event(SCTRL_TYPE_LOGOUT, event, false);
}

SctrlDeviceEvent sctrl_read_device_event(const SctrlRecord& record) {
    SctrlDeviceEvent event;
    visit_session_values(event, [&](int id, auto& value) { read_value(record, id, value); });
    read_value(record, 65, event.ap_wan_ip);
    read_value(record, 66, event.hand_over);
    return event;
}

std::optional<std::string> sctrl_build_appeared(const SctrlAppeared& appeared) {
    SctrlRecordWriter writer(SCTRL_KIND_EVENT, SCTRL_TYPE_APPEARED, SCTRL_RECORD_BYTES);
    writer.text(55, appeared.mac);
    writer.number(64, appeared.milliseconds);
    writer.text(65, appeared.ap_wan_ip);
    return writer.finish();
}

SctrlAppeared sctrl_read_appeared(const SctrlRecord& record) {
    SctrlAppeared appeared;
    read_value(record, 55, appeared.mac);
    read_value(record, 64, appeared.milliseconds);
    read_value(record, 65, appeared.ap_wan_ip);
    return appeared;
}

std::optional<std::string> sctrl_build_remote_logout(const SctrlRemoteLogout& logout) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_REMOTE_LOGOUT, SCTRL_RECORD_BYTES);
    writer.text(ID_AP_MAC, logout.ap_mac);
    writer.text(ID_CLIENT_MAC_TO_LOG_OUT, logout.client_mac);
    return writer.finish();
}

SctrlRemoteLogout sctrl_read_remote_logout(const SctrlRecord& record) {
    SctrlRemoteLogout logout;
    read_value(record, ID_AP_MAC, logout.ap_mac);
    read_value(record, ID_CLIENT_MAC_TO_LOG_OUT, logout.client_mac);
    return logout;
}

std::optional<std::string> sctrl_build_wifi_settings(const SctrlWifiSettings& settings) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_WIFI_SETTINGS, SCTRL_RECORD_BYTES);
    visit_settings(settings, [&](int id, const auto& value) { write_value(writer, id, value); });
    return writer.finish();
}

SctrlWifiSettings sctrl_read_wifi_settings(const SctrlRecord& record) {
    SctrlWifiSettings settings;
    visit_settings(settings, [&](int id, auto& value) { read_value(record, id, value); });
    return settings;
}
