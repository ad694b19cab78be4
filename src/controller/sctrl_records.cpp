/*
 * Maps the controller's structs onto records and back. Each builder creates a SctrlRecordWriter
 * with the record's kind, type and size limit, writes fields, and returns finish()'s text or
 * nothing. Each reader copies values from a record that sctrl_parse_record has already checked
 * into a fresh struct. The visitor templates pair every id with a member: they are called with a
 * write lambda when building and with a read lambda when reading, so both directions share one
 * mapping. The write_value and read_value overloads choose the encoding from the member's type.
 */
#include "controller/sctrl_records.h"

namespace {

constexpr int POINTS_DECIMALS = 6;  // as "%lf" prints them
constexpr int LOAD_DECIMALS = 2;

void write_value(SctrlRecordWriter& writer, int id, const std::string& value) {
    writer.text(id, value);
}
void write_value(SctrlRecordWriter& writer, int id, int value) { writer.number(id, value); }
void write_value(SctrlRecordWriter& writer, int id, uint64_t value) { writer.number(id, value); }
// Every double reached through the visitors is written with six decimals, e.g. 1.5 as "1.500000";
// the load figures are written directly with two.
void write_value(SctrlRecordWriter& writer, int id, double value) {
    writer.number(id, value, POINTS_DECIMALS);
}
void write_value(SctrlRecordWriter& writer, int id, const std::optional<std::string>& value) {
    // An empty optional writes no field at all, so the receiver's member stays at its default.
    if (value) writer.text(id, *value);
}

void read_value(const SctrlRecord& record, int id, std::string& value) {
    // An absent id leaves the string as it was, while the number readers below reset to 0.
    if (const std::string* found = sctrl_value(record, id)) value = *found;
}
void read_value(const SctrlRecord& record, int id, int& value) {
    // Absent or unparsable values give 0.
    value = sctrl_int_value(record, id);
}
void read_value(const SctrlRecord& record, int id, uint64_t& value) {
    value = sctrl_u64_value(record, id);
}
void read_value(const SctrlRecord& record, int id, double& value) {
    value = sctrl_double_value(record, id);
}
void read_value(const SctrlRecord& record, int id, std::optional<std::string>& value) {
    // The optional stays empty when the id is absent, so a value sent empty can be told from one
    // not sent.
    if (const std::string* found = sctrl_value(record, id)) value = *found;
}

// Hands visit the member of an AP's data that carries the id; false when no
// member does.
template <class Data, class Visit>
bool visit_ap_value(Data& ap, int id, Visit&& visit) {
    // Group ids form one contiguous range mapped onto ap.groups by offset; SCTRL_ID_GROUP_FIRST
    // goes to groups[0].
    if (id >= SCTRL_ID_GROUP_FIRST && id <= SCTRL_ID_GROUP_LAST) {
        visit(ap.groups[id - SCTRL_ID_GROUP_FIRST]);
        return true;
    }
    switch (id) {
        case SCTRL_ID_POINTS:
            visit(ap.points);
            break;
        case SCTRL_ID_AP_MAC:
            visit(ap.mac);
            break;
        case SCTRL_ID_MODEL:
            visit(ap.model);
            break;
        case SCTRL_ID_WAN_IP:
            visit(ap.wan_ip);
            break;
        case SCTRL_ID_ANSWERED:
            visit(ap.answered);
            break;
        case SCTRL_ID_MASTER:
            visit(ap.master);
            break;
        case SCTRL_ID_DEFAULT_SSID:
            visit(ap.default_ssid);
            break;
        case SCTRL_ID_GUEST_SSID:
            visit(ap.guest_ssid);
            break;
        case SCTRL_ID_DEFAULT_RADIO_DISABLED:
            visit(ap.default_radio_disabled);
            break;
        case SCTRL_ID_GUEST_DISABLED:
            visit(ap.guest_disabled);
            break;
        case SCTRL_ID_GUEST_KEY:
            visit(ap.guest_key);
            break;
        case SCTRL_ID_CHANNELS:
            visit(ap.channel_text);
            break;
        case SCTRL_ID_TX_POWERS:
            visit(ap.power_text);
            break;
        case SCTRL_ID_HTTPS_REDIRECT:
            visit(ap.https_redirect);
            break;
        case SCTRL_ID_AUTO_UPDATE:
            visit(ap.auto_update);
            break;
        case SCTRL_ID_DNS_WEB_FILTERING:
            visit(ap.dns_web_filtering);
            break;
        case SCTRL_ID_DNS_WEB_FILTER_IP:
            visit(ap.dns_web_filter_ip);
            break;
        case SCTRL_ID_PUBLIC_IP:
            visit(ap.public_ip);
            break;
        case SCTRL_ID_UPTIME:
            visit(ap.uptime);
            break;
        case SCTRL_ID_ACTIVE_SESSIONS:
            visit(ap.active_sessions);
            break;
        case SCTRL_ID_AUTOSTART:
            visit(ap.autostart);
            break;
        case SCTRL_ID_HOTSPOT_ENABLED:
            visit(ap.hotspot_enabled);
            break;
        case SCTRL_ID_MAX_INACTIVE_TIME:
            visit(ap.max_inactive_time);
            break;
        case SCTRL_ID_LAN_DNS_SERVERS:
            // The LAN DNS server id is carried by the member dhcp_option.
            visit(ap.dhcp_option);
            break;
        case SCTRL_ID_WALLED_GARDEN:
            visit(ap.walled_garden);
            break;
        case SCTRL_ID_VERSION:
            visit(ap.version);
            break;
        case SCTRL_ID_UPDATE_AVAILABLE:
            visit(ap.update_available);
            break;
        default:
            // Ids with no member here, e.g. SCTRL_ID_MASTER_MAC, SCTRL_ID_NEVER_ANSWERED or
            // SCTRL_ID_UNKNOWN, report false, so callers can write a placeholder or skip them.
            return false;
    }
    return true;
}

// Writes the AP's field for the id, when it has one.
bool write_ap_value(SctrlRecordWriter& writer, const SctrlApData& ap, int id) {
    // The generic lambda picks the write_value overload for the member's type.
    return visit_ap_value(ap, id, [&](const auto& value) { write_value(writer, id, value); });
}

// Eleven session ids in a fixed order. With a const Event the members are only read; with a
// non-const Event they can be filled.
template <class Event, class Visit>
void visit_session_values(Event& event, Visit&& visit) {
    visit(SCTRL_ID_USER_NAME, event.user_name);
    visit(SCTRL_ID_CLIENT_ADDRESS, event.address);
    visit(SCTRL_ID_CLIENT_MAC, event.mac);
    visit(SCTRL_ID_DOWNLOAD_RATE, event.download_rate);
    visit(SCTRL_ID_UPLOAD_RATE, event.upload_rate);
    visit(SCTRL_ID_DOWNLOAD_TOTAL, event.download_total);
    visit(SCTRL_ID_UPLOAD_TOTAL, event.upload_total);
    visit(SCTRL_ID_REMAINING_TIME, event.remaining_time);
    visit(SCTRL_ID_DATA_QUOTA, event.data_quota);
    visit(SCTRL_ID_DEVICE_TYPE, event.device_type);
    visit(SCTRL_ID_RESERVED, event.reserved);
}

template <class Settings, class Visit>
void visit_settings(Settings& settings, Visit&& visit) {
    visit(SCTRL_ID_AP_MAC, settings.ap_mac);
    visit(SCTRL_ID_WAN_IP, settings.wan_ip);
    visit(SCTRL_ID_DEFAULT_SSID, settings.default_ssid);
    visit(SCTRL_ID_GUEST_SSID, settings.guest_ssid);
    visit(SCTRL_ID_DEFAULT_RADIO_DISABLED, settings.default_radio_disabled);
    visit(SCTRL_ID_GUEST_DISABLED, settings.guest_disabled);
    visit(SCTRL_ID_GUEST_KEY, settings.guest_key);
    visit(SCTRL_ID_CHANNELS, settings.channels);
    visit(SCTRL_ID_TX_POWERS, settings.tx_powers);
    visit(SCTRL_ID_HTTPS_REDIRECT, settings.https_redirect);
    visit(SCTRL_ID_AUTO_UPDATE, settings.auto_update);
    visit(SCTRL_ID_REBOOT, settings.reboot);
    visit(SCTRL_ID_DNS_WEB_FILTERING, settings.dns_web_filtering);
    visit(SCTRL_ID_DNS_WEB_FILTER_IP, settings.dns_web_filter_ip);
    visit(SCTRL_ID_AUTOSTART, settings.autostart);
    visit(SCTRL_ID_MAX_INACTIVE_TIME, settings.max_inactive_time);
    visit(SCTRL_ID_LAN_DNS_SERVERS, settings.dns_servers);
    // Groups in numeric id order, each written to groups[id - SCTRL_ID_GROUP_FIRST].
    for (int id = SCTRL_ID_GROUP_FIRST; id <= SCTRL_ID_GROUP_LAST; ++id) {
        visit(id, settings.groups[id - SCTRL_ID_GROUP_FIRST]);
    }
    visit(SCTRL_ID_WALLED_GARDEN, settings.custom_list);
    visit(SCTRL_ID_UPDATE_REQUEST, settings.update_request);
}

std::optional<std::string> build_session_event(int type, const SctrlDeviceEvent& event,
                                               bool hand_over) {
    SctrlRecordWriter writer(SCTRL_KIND_EVENT, type, SCTRL_RECORD_BYTES);
    visit_session_values(event, [&](int id, const auto& value) { write_value(writer, id, value); });
    // Only active records add the target AP and the hand-over flag; ACTIVE_RULES keeps them, and
    // SESSION_RULES would drop them.
    if (hand_over) {
        writer.text(SCTRL_ID_CLIENT_AP_WAN_IP, event.ap_wan_ip);
        writer.number(SCTRL_ID_HAND_OVER, event.hand_over);
    }
    return writer.finish();
}

std::optional<std::string> build_walled_garden_answer(const SctrlApData& own) {
    // The list and the WAN IP travel in a record of their own; sctrl_answer_request builds it at
    // most once per request.
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    writer.text(SCTRL_ID_WALLED_GARDEN, own.walled_garden);
    writer.text(SCTRL_ID_WAN_IP, own.wan_ip);
    return writer.finish();
}

}  // namespace

const std::vector<int>& sctrl_request_ids() {
    // The 34 ids one AP asks of another. SCTRL_ID_NEVER_ANSWERED has no member in visit_ap_value,
    // so an answer carries the unknown placeholder for it.
    static const std::vector<int> ids = {SCTRL_ID_POINTS,
                                         SCTRL_ID_AP_MAC,
                                         SCTRL_ID_MODEL,
                                         SCTRL_ID_WAN_IP,
                                         SCTRL_ID_CHANNELS,
                                         SCTRL_ID_TX_POWERS,
                                         SCTRL_ID_DEFAULT_SSID,
                                         SCTRL_ID_DEFAULT_RADIO_DISABLED,
                                         SCTRL_ID_GUEST_SSID,
                                         SCTRL_ID_GUEST_DISABLED,
                                         SCTRL_ID_GUEST_KEY,
                                         SCTRL_ID_PUBLIC_IP,
                                         SCTRL_ID_UPTIME,
                                         SCTRL_ID_ACTIVE_SESSIONS,
                                         SCTRL_ID_AUTOSTART,
                                         SCTRL_ID_HOTSPOT_ENABLED,
                                         SCTRL_ID_MAX_INACTIVE_TIME,
                                         SCTRL_ID_NEVER_ANSWERED,
                                         SCTRL_ID_LAN_DNS_SERVERS,
                                         SCTRL_ID_GROUP_FACEBOOK,
                                         SCTRL_ID_GROUP_LINKEDIN,
                                         SCTRL_ID_GROUP_TWITTER,
                                         SCTRL_ID_GROUP_GOOGLE,
                                         SCTRL_ID_GROUP_INSTAGRAM,
                                         SCTRL_ID_GROUP_VKONTAKTE,
                                         SCTRL_ID_GROUP_YOUTUBE,
                                         SCTRL_ID_GROUP_PAYPAL,
                                         SCTRL_ID_WALLED_GARDEN,
                                         SCTRL_ID_VERSION,
                                         SCTRL_ID_UPDATE_AVAILABLE,
                                         SCTRL_ID_HTTPS_REDIRECT,
                                         SCTRL_ID_DNS_WEB_FILTERING,
                                         SCTRL_ID_DNS_WEB_FILTER_IP,
                                         SCTRL_ID_AUTO_UPDATE};
    return ids;
}

std::optional<std::string> sctrl_build_request() {
    SctrlRecordWriter writer(SCTRL_KIND_REQUEST, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    // With the closing TAB, the text is 7 + 34 × 4 + 1 + 2 = 146 bytes, or 147 with the zero.
    for (int id : sctrl_request_ids()) writer.item(id);
    writer.end_with_tab();
    return writer.finish();
}

SctrlAnswer sctrl_answer_request(const std::vector<int>& asked_ids, const SctrlApData& own) {
    SctrlAnswer result;
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    for (int id : asked_ids) {
        // The walled-garden list goes in a separate record, built once even if its id is asked
        // twice.
        if (id == SCTRL_ID_WALLED_GARDEN && !result.walled_garden) {
            result.walled_garden = build_walled_garden_answer(own);
        }
        // An empty radio text is left out entirely: no value and no placeholder.
        if ((id == SCTRL_ID_CHANNELS && own.channel_text.empty()) ||
            (id == SCTRL_ID_TX_POWERS && own.power_text.empty())) {
            continue;
        }
        // Answered and master are the asker's view of this AP, not ours.
        const bool has_value =
            id != SCTRL_ID_WALLED_GARDEN && id != SCTRL_ID_ANSWERED && id != SCTRL_ID_MASTER;
        // Each asked id with no value adds one SCTRL_ID_UNKNOWN field, so an answer may hold
        // several; the parser keeps none of them.
        if (!has_value || !write_ap_value(writer, own, id)) {
            writer.text(SCTRL_ID_UNKNOWN, SCTRL_UNKNOWN_VALUE);
        }
    }
    // When the fields overflow 1200 bytes, answer is empty while walled_garden may still be set.
    result.answer = writer.finish();
    return result;
}

std::optional<std::string> sctrl_build_ap_record(const SctrlApData& ap,
                                                 const std::string& master_mac) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    for (int id : {SCTRL_ID_POINTS, SCTRL_ID_AP_MAC, SCTRL_ID_MODEL, SCTRL_ID_WAN_IP,
                   SCTRL_ID_ANSWERED, SCTRL_ID_MASTER}) {
        // Unlike an answer, an AP record carries ANSWERED and MASTER from the AP's data.
        write_ap_value(writer, ap, id);
    }
    // The master's MAC comes from the argument; SctrlApData has no member for it.
    writer.text(SCTRL_ID_MASTER_MAC, master_mac);
    // Empty radio texts are left out, matching what sctrl_answer_request does for them.
    if (!ap.channel_text.empty()) write_ap_value(writer, ap, SCTRL_ID_CHANNELS);
    if (!ap.power_text.empty()) write_ap_value(writer, ap, SCTRL_ID_TX_POWERS);
    // The groups go in the order of their names here.
    for (int id : {SCTRL_ID_DEFAULT_SSID,
                   SCTRL_ID_DEFAULT_RADIO_DISABLED,
                   SCTRL_ID_GUEST_SSID,
                   SCTRL_ID_GUEST_DISABLED,
                   SCTRL_ID_GUEST_KEY,
                   SCTRL_ID_PUBLIC_IP,
                   SCTRL_ID_UPTIME,
                   SCTRL_ID_ACTIVE_SESSIONS,
                   SCTRL_ID_AUTOSTART,
                   SCTRL_ID_HOTSPOT_ENABLED,
                   SCTRL_ID_MAX_INACTIVE_TIME,
                   SCTRL_ID_LAN_DNS_SERVERS,
                   SCTRL_ID_GROUP_FACEBOOK,
                   SCTRL_ID_GROUP_GOOGLE,
                   SCTRL_ID_GROUP_INSTAGRAM,
                   SCTRL_ID_GROUP_LINKEDIN,
                   SCTRL_ID_GROUP_PAYPAL,
                   SCTRL_ID_GROUP_TWITTER,
                   SCTRL_ID_GROUP_VKONTAKTE,
                   SCTRL_ID_GROUP_YOUTUBE,
                   SCTRL_ID_VERSION,
                   SCTRL_ID_HTTPS_REDIRECT,
                   SCTRL_ID_DNS_WEB_FILTERING,
                   SCTRL_ID_DNS_WEB_FILTER_IP,
                   SCTRL_ID_AUTO_UPDATE,
                   SCTRL_ID_UPDATE_AVAILABLE}) {
        write_ap_value(writer, ap, id);
    }
    return writer.finish();
}

std::optional<std::string> sctrl_build_walled_garden_record(const std::string& ap_mac,
                                                            const std::string& list) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    writer.text(SCTRL_ID_AP_MAC, ap_mac);
    writer.text(SCTRL_ID_WALLED_GARDEN, list);
    return writer.finish();
}

SctrlApData sctrl_read_ap_data(const SctrlRecord& record) {
    SctrlApData ap;
    // Only the kept values are visited: ids without a member are ignored, and members not sent
    // keep their defaults.
    for (const auto& entry : record.values) {
        const int id = entry.first;
        visit_ap_value(ap, id, [&](auto& value) { read_value(record, id, value); });
    }
    return ap;
}

std::optional<std::string> sctrl_build_control(const SctrlControl& control) {
    // Each period travels as a three-digit item, so only 0..999 fits.
    if (control.status_period < 0 || control.status_period > 999 || control.record_period < 0 ||
        control.record_period > 999) {
        return std::nullopt;
    }
    // The text is 7 + 12 + 2 = 21 bytes, well within the 128-byte limit.
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_CONTROL, SCTRL_CONTROL_BYTES);
    writer.item(control.reporting ? SCTRL_ID_REPORTING_ON : SCTRL_ID_REPORTING_OFF);
    writer.item(control.status_period);
    writer.item(control.record_period);
    return writer.finish();
}

SctrlControl sctrl_read_control(const SctrlRecord& record) {
    SctrlControl control;
    // A record of another type, or one with a different item count, gives a default control.
    if (record.type != SCTRL_TYPE_CONTROL || record.items.size() != 3) return control;
    // parse_control admits only ON or OFF, so anything but ON reads as off.
    control.reporting = record.items[0] == SCTRL_ID_REPORTING_ON;
    control.status_period = record.items[1];
    control.record_period = record.items[2];
    return control;
}

std::optional<std::string> sctrl_build_status(const SctrlStatus& status) {
    // Limited to 255 bytes with the zero, the size a master forwards whole; a long MAC can make
    // finish() return nothing.
    SctrlRecordWriter writer(SCTRL_KIND_EVENT, SCTRL_TYPE_STATUS, SCTRL_STATUS_BYTES);
    writer.text(SCTRL_ID_AP_MAC, status.ap_mac);
    writer.number(SCTRL_ID_AP_DOWNLOAD_RATE, status.download_rate);
    writer.number(SCTRL_ID_AP_UPLOAD_RATE, status.upload_rate);
    writer.number(SCTRL_ID_ACTIVE_SESSIONS, status.active_sessions);
    writer.number(SCTRL_ID_MEMORY_TOTAL, status.memory_total);
    writer.number(SCTRL_ID_MEMORY_USED, status.memory_used);
    writer.number(SCTRL_ID_MEMORY_FREE, status.memory_free);
    writer.number(SCTRL_ID_LOAD_1, status.load_1, LOAD_DECIMALS);
    writer.number(SCTRL_ID_LOAD_5, status.load_5, LOAD_DECIMALS);
    writer.number(SCTRL_ID_LOAD_15, status.load_15, LOAD_DECIMALS);
    writer.number(SCTRL_ID_REPORTING, status.reporting);
    return writer.finish();
}

SctrlStatus sctrl_read_status(const SctrlRecord& record) {
    SctrlStatus status;
    // A missing MAC leaves ap_mac empty, while missing numbers read as 0.
    read_value(record, SCTRL_ID_AP_MAC, status.ap_mac);
    read_value(record, SCTRL_ID_AP_DOWNLOAD_RATE, status.download_rate);
    read_value(record, SCTRL_ID_AP_UPLOAD_RATE, status.upload_rate);
    read_value(record, SCTRL_ID_ACTIVE_SESSIONS, status.active_sessions);
    read_value(record, SCTRL_ID_MEMORY_TOTAL, status.memory_total);
    read_value(record, SCTRL_ID_MEMORY_USED, status.memory_used);
    read_value(record, SCTRL_ID_MEMORY_FREE, status.memory_free);
    read_value(record, SCTRL_ID_LOAD_1, status.load_1);
    read_value(record, SCTRL_ID_LOAD_5, status.load_5);
    read_value(record, SCTRL_ID_LOAD_15, status.load_15);
    read_value(record, SCTRL_ID_REPORTING, status.reporting);
    return status;
}

std::optional<std::string> sctrl_build_login(const SctrlDeviceEvent& event) {
    return build_session_event(SCTRL_TYPE_LOGIN, event, false);
}

// Only active records carry ap_wan_ip and hand_over.
std::optional<std::string> sctrl_build_active(const SctrlDeviceEvent& event) {
    return build_session_event(SCTRL_TYPE_ACTIVE, event, true);
}

std::optional<std::string> sctrl_build_logout(const SctrlDeviceEvent& event) {
    return build_session_event(SCTRL_TYPE_LOGOUT, event, false);
}

SctrlDeviceEvent sctrl_read_device_event(const SctrlRecord& record) {
    SctrlDeviceEvent event;
    visit_session_values(event, [&](int id, auto& value) { read_value(record, id, value); });
    // Read for every session type. Login and logout records drop these ids at parse time, so there
    // ap_wan_ip stays as constructed and hand_over reads 0.
    read_value(record, SCTRL_ID_CLIENT_AP_WAN_IP, event.ap_wan_ip);
    read_value(record, SCTRL_ID_HAND_OVER, event.hand_over);
    return event;
}

std::optional<std::string> sctrl_build_appeared(const SctrlAppeared& appeared) {
    // Fields are written in the same order that sctrl_read_appeared reads them.
    SctrlRecordWriter writer(SCTRL_KIND_EVENT, SCTRL_TYPE_APPEARED, SCTRL_RECORD_BYTES);
    writer.text(SCTRL_ID_CLIENT_MAC, appeared.mac);
    writer.number(SCTRL_ID_ACTIVE_MILLISECONDS, appeared.milliseconds);
    writer.text(SCTRL_ID_CLIENT_AP_WAN_IP, appeared.ap_wan_ip);
    return writer.finish();
}

SctrlAppeared sctrl_read_appeared(const SctrlRecord& record) {
    SctrlAppeared appeared;
    read_value(record, SCTRL_ID_CLIENT_MAC, appeared.mac);
    read_value(record, SCTRL_ID_ACTIVE_MILLISECONDS, appeared.milliseconds);
    read_value(record, SCTRL_ID_CLIENT_AP_WAN_IP, appeared.ap_wan_ip);
    return appeared;
}

std::optional<std::string> sctrl_build_remote_logout(const SctrlRemoteLogout& logout) {
    // Fields are written in the same order that sctrl_read_remote_logout reads them.
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_REMOTE_LOGOUT, SCTRL_RECORD_BYTES);
    writer.text(SCTRL_ID_AP_MAC, logout.ap_mac);
    writer.text(SCTRL_ID_CLIENT_MAC_TO_LOG_OUT, logout.client_mac);
    return writer.finish();
}

SctrlRemoteLogout sctrl_read_remote_logout(const SctrlRecord& record) {
    SctrlRemoteLogout logout;
    read_value(record, SCTRL_ID_AP_MAC, logout.ap_mac);
    read_value(record, SCTRL_ID_CLIENT_MAC_TO_LOG_OUT, logout.client_mac);
    return logout;
}

std::optional<std::string> sctrl_build_wifi_settings(const SctrlWifiSettings& settings) {
    SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_WIFI_SETTINGS, SCTRL_RECORD_BYTES);
    // Members held as std::optional are written only when they are set.
    visit_settings(settings, [&](int id, const auto& value) { write_value(writer, id, value); });
    return writer.finish();
}

SctrlWifiSettings sctrl_read_wifi_settings(const SctrlRecord& record) {
    SctrlWifiSettings settings;
    // Optional members stay empty for ids the record lacks, and number members read 0.
    visit_settings(settings, [&](int id, auto& value) { read_value(record, id, value); });
    return settings;
}
