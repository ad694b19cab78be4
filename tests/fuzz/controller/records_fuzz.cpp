// Payloads as they come off a controller link, through the record parse and
// every reader. A record that is taken must keep within what its receiver
// keeps, carry no line break into a router setting, and read back the same
// after it is built again from its data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller/sctrl_records.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

size_t kept_bytes(int id) {
    if (id == SCTRL_ID_WALLED_GARDEN) return SCTRL_LIST_KEPT;
    if (id == SCTRL_ID_CHANNELS || id == SCTRL_ID_TX_POWERS) return SCTRL_FIELD_MAX;
    return SCTRL_VALUE_KEPT;
}

void check_values(const SctrlRecord& record) {
    for (const auto& [id, value] : record.values) {
        require(value.size() <= kept_bytes(id));
        if (record.type == SCTRL_TYPE_WIFI_SETTINGS) {
            require(value.find('\r') == std::string::npos);
            require(id == SCTRL_ID_WALLED_GARDEN || value.find('\n') == std::string::npos);
        }
    }
}

std::optional<SctrlRecord> parse_text(const std::optional<std::string>& text) {
    require(text.has_value());
    return sctrl_parse_record(*text + '\0');
}

// Built again from the data read, the record reads back the same. A rebuild
// may be refused only for size: absent fields come back with their defaults.
template <class Data, class Build, class Read>
void check_round_trip(const Data& data, Build build, Read read) {
    std::optional<std::string> text = build(data);
    if (!text) return;
    std::optional<SctrlRecord> again = parse_text(text);
    require(again.has_value());
    require(read(*again) == data);
}

SctrlApData own_ap() {
    SctrlApData ap;
    ap.mac = "02-00-00-00-00-01";
    ap.wan_ip = "192.0.2.2";
    ap.channel_text = "<2>1,6*,11,";
    ap.walled_garden = "example.com\n";
    return ap;
}

void check_readers(const SctrlRecord& record) {
    switch (record.type) {
        case SCTRL_TYPE_INFO:
            if (record.kind == SCTRL_KIND_REQUEST) {
                SctrlAnswer answer = sctrl_answer_request(record.items, own_ap());
                if (answer.answer) require(parse_text(answer.answer).has_value());
                if (answer.walled_garden) require(parse_text(answer.walled_garden).has_value());
            } else {
                SctrlApData ap = sctrl_read_ap_data(record);
                std::optional<std::string> text = sctrl_build_ap_record(ap, "m");
                if (text) require(parse_text(text).has_value());
            }
            break;
        case SCTRL_TYPE_CONTROL:
            check_round_trip(sctrl_read_control(record), sctrl_build_control, sctrl_read_control);
            break;
        case SCTRL_TYPE_STATUS: {
            std::optional<std::string> text = sctrl_build_status(sctrl_read_status(record));
            if (text) require(parse_text(text).has_value());
            break;
        }
        case SCTRL_TYPE_LOGIN:
        case SCTRL_TYPE_LOGOUT:
            check_round_trip(sctrl_read_device_event(record), sctrl_build_login,
                             sctrl_read_device_event);
            break;
        case SCTRL_TYPE_ACTIVE:
            check_round_trip(sctrl_read_device_event(record), sctrl_build_active,
                             sctrl_read_device_event);
            break;
        case SCTRL_TYPE_APPEARED:
            check_round_trip(sctrl_read_appeared(record), sctrl_build_appeared,
                             sctrl_read_appeared);
            break;
        case SCTRL_TYPE_REMOTE_LOGOUT:
            check_round_trip(sctrl_read_remote_logout(record), sctrl_build_remote_logout,
                             sctrl_read_remote_logout);
            break;
        case SCTRL_TYPE_WIFI_SETTINGS:
            check_round_trip(sctrl_read_wifi_settings(record), sctrl_build_wifi_settings,
                             sctrl_read_wifi_settings);
            break;
        default:
            std::abort();  // the parse takes no other type
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<SctrlRecord> record = sctrl_parse_record(data, size);
    if (!record) return 0;
    require(size <= SCTRL_RECORD_BYTES && data[size - 1] == 0);
    check_values(*record);
    check_readers(*record);
    return 0;
}
