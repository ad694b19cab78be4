/*
 * Routes each payload that arrived on a link by the type of the record it parses to. From a server
 * slot, device events go to every other slot and are then handled here. Status reports and AP
 * records go into the AP list with a refreshed clock stamp, and info requests are answered on the
 * same slot. From the uplink, device events, remote logouts and Wi-Fi settings go to their
 * handlers. The reporting control updates the shared controller state and returns whether the
 * master stopped reporting.
 */
#include "controller/sctrl_dispatch.h"

#include <optional>
#include <string>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_events.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_own_data.h"
#include "controller/sctrl_records.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_wifi_settings.h"

namespace {

// The record text without its zero byte (the parse checked there is one).
std::string text_of(const uint8_t* payload, size_t bytes) {
    return std::string(reinterpret_cast<const char*>(payload), bytes - 1);
}

bool is_device_event(int type) {
    return type == SCTRL_TYPE_LOGIN || type == SCTRL_TYPE_ACTIVE || type == SCTRL_TYPE_LOGOUT ||
           type == SCTRL_TYPE_APPEARED;
}

void handle_device_event(const SctrlRecord& record) {
    switch (record.type) {
        case SCTRL_TYPE_LOGIN:
            sctrl_on_login(record);
            break;
        case SCTRL_TYPE_ACTIVE:
            sctrl_on_active(record);
            break;
        case SCTRL_TYPE_LOGOUT:
            sctrl_on_logout(record);
            break;
        case SCTRL_TYPE_APPEARED:
            sctrl_on_appeared(record);
            break;
        default:
            break;
    }
}

// Both records are optional and go back to the asking slot, the answer first; a request that
// yields neither sends nothing.
void answer_request(int slot, const SctrlRecord& record) {
    SctrlAnswer answer = sctrl_answer_request(record.items, sctrl_own_data());
    const SctrlSendHooks sends = sctrl_send_hooks();
    if (answer.answer) sends.to_slot(slot, *answer.answer);
    if (answer.walled_garden) sends.to_slot(slot, *answer.walled_garden);
}

// The master relays the control to its slaves. Slot addresses carry a port,
// so excluding the bare WAN IP leaves every slot in.
void relay_control(const SctrlControl& control) {
    if (std::optional<std::string> text = sctrl_build_control(control)) {
        sctrl_send_hooks().to_slots_except(*text, sctrl_own_wan_ip());
    }
}

// Both periods are stored whatever the role. A slave only copies the switch and answers 0. On the
// master, turning reporting on sets the flag. Turning it off sends the pending status lines marked
// off to the uplink, asks for a push if reporting was on, and answers 1, leaving reporting_enabled
// as it was. Either way an enabled master relays the control.
int reporting_control(const SctrlRecord& record) {
    SctrlState& state = sctrl_state();
    const SctrlControl control = sctrl_read_control(record);
    state.status_period_setting = control.status_period;
    state.record_period_setting = control.record_period;
    if (!sctrl_is_master()) {
        state.reporting_enabled = control.reporting ? 1 : 0;
        return 0;
    }
    int answer = 0;
    if (control.reporting) {
        state.reporting_enabled = 1;
    } else {
        if (state.enabled) {
            for (const std::string& status : sctrl_ap_list().mark_reporting_off_in_pending()) {
                sctrl_send_hooks().to_uplink(status);
            }
        }
        if (state.reporting_enabled) state.push_now = 1;
        answer = 1;
    }
    if (state.enabled) relay_control(control);
    return answer;
}

}  // namespace

void sctrl_server_dispatch(int slot, const uint8_t* payload, size_t bytes) {
    std::optional<SctrlRecord> record = sctrl_parse_record(payload, bytes);
    if (!record) return;
    // Built only after the parse accepted the payload; the same text is forwarded to the slots and
    // stored in the AP list below.
    const std::string text = text_of(payload, bytes);
    if (is_device_event(record->type)) {
        const SctrlSendHooks sends = sctrl_send_hooks();
        // The sender's own slot address is left out, so the event does not come back to it.
        sends.to_slots_except(text, sends.slot_address(slot));
        handle_device_event(*record);
    } else if (record->type == SCTRL_TYPE_STATUS) {
        sctrl_ap_list().store_status(text, sctrl_clock_refresh());
    } else if (record->type == SCTRL_TYPE_INFO && record->kind == SCTRL_KIND_REQUEST) {
        answer_request(slot, *record);
    } else if (record->type == SCTRL_TYPE_INFO) {
        sctrl_ap_list().apply(*record, sctrl_clock_refresh());
        sctrl_state().records_changed = 1;
    }
}

int sctrl_uplink_dispatch(const uint8_t* payload, size_t bytes) {
    std::optional<SctrlRecord> record = sctrl_parse_record(payload, bytes);
    if (!record) return 0;
    if (is_device_event(record->type)) {
        handle_device_event(*record);
    } else if (record->type == SCTRL_TYPE_REMOTE_LOGOUT) {
        sctrl_on_remote_logout(*record, text_of(payload, bytes));
    } else if (record->type == SCTRL_TYPE_WIFI_SETTINGS) {
        sctrl_on_wifi_settings(*record, text_of(payload, bytes));
    } else if (record->type == SCTRL_TYPE_CONTROL) {
        return reporting_control(*record);
    }
    return 0;
}
