// The uplink thread: keeps the link to the master or the central
// controller, sends this access point's records and status reports at their
// periods (the master also its slaves'), and handles what comes back.
#include <string>
#include <vector>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_dispatch.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_own_data.h"
#include "controller/sctrl_rates.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_status_report.h"
#include "controller/sctrl_threads.h"
#include "controller/sctrl_uplink.h"
#include "core/env.h"

namespace {

constexpr unsigned PERIOD_MS = 100;
constexpr double PERIOD_SECONDS = 0.1;
// turn compares with '>', so an elapsed 1 does not elect and an elapsed 2 does.
constexpr std::time_t ELECTION_EVERY = 1;  // seconds, exclusive
// A record whose last_seen is this many seconds or more behind the clock is left out of the
// report.
constexpr std::time_t SEEN_RECENTLY = 180;
constexpr unsigned AFTER_PUSH_MS = 2000;

// Builders that produce nothing give an empty optional, which is dropped here, so callers pass
// builder results straight through.
void send_up(const std::optional<std::string>& text) {
    if (text) sctrl_send_hooks().to_uplink(*text);
}

// True when this access point is master and the last election changed the master; sctrl_periods
// receives it as its last argument.
bool fresh_master() { return sctrl_is_master() && sctrl_state().master_changed; }

// The master reports every access point it heard from lately, itself with
// its current data.
void send_ap_records(bool with_records) {
    const std::string own_mac = sctrl_ap_mac();
    // Each record is a copy, so the fields set below change only what is sent, never the list.
    for (ApRecord record : sctrl_ap_list().records()) {
        if (record.data.model.empty()) continue;
        if (sctrl_state().clock - record.last_seen >= SEEN_RECENTLY) continue;
        if (record.is_self) {
            // For itself the access point refreshes its own data first and re-reads its record; if
            // the record is gone by then, the old copy is used.
            sctrl_self_query();
            record = sctrl_ap_list().find_by_address(record.address).value_or(record);
        }
        // With with_records false the loop still refreshes the own record but sends nothing.
        if (!with_records) continue;
        record.data.answered = record.answered;
        record.data.master = record.master;
        record.data.wan_ip = record.address;
        send_up(sctrl_build_ap_record(record.data, own_mac));
        send_up(sctrl_build_walled_garden_record(record.data.mac, record.data.walled_garden));
    }
}

void send_own_answer() {
    std::optional<std::string> request = sctrl_build_request();
    // The own request is built and parsed back as a request from the uplink would be, with a
    // terminating NUL appended for the parser.
    std::optional<SctrlRecord> parsed =
        request ? sctrl_parse_record(*request + '\0') : std::nullopt;
    if (!parsed) return;
    SctrlAnswer answer = sctrl_answer_request(parsed->items, sctrl_own_data());
    send_up(answer.answer);
    send_up(answer.walled_garden);
}

// A change sends at once without moving the period stamp, so the periodic send keeps its schedule;
// a period of 0 sends every turn.
void record_tick(int record_period) {
    SctrlState& state = sctrl_state();
    const bool period_passed = sctrl_elapsed(state.last_record_tick) >= record_period;
    if (!period_passed && !state.records_changed) return;
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    if (period_passed) state.last_record_tick = state.clock.load();
    if (!sctrl_is_master()) {
        send_own_answer();
    } else {
        // Outside a group every record is marked seen now, so the SEEN_RECENTLY filter keeps them
        // all.
        if (!state.enabled) sctrl_ap_list().set_all_seen(state.clock);
        // Records are sent only with a positive record period or a pending change; otherwise only
        // the own data is refreshed.
        send_ap_records(state.record_period_setting > 0 || state.records_changed);
    }
    // Cleared after the send, so one change causes one extra round.
    state.records_changed = 0;
}

void status_tick(int status_period) {
    SctrlState& state = sctrl_state();
    if (sctrl_elapsed(state.last_status_tick) < status_period) return;
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    state.last_status_tick = state.clock.load();
    if (sctrl_is_master()) {
        // The slaves' queued statuses go up before the own one.
        for (const std::string& status : sctrl_ap_list().take_pending_statuses()) send_up(status);
    }
    send_up(sctrl_own_status(sctrl_rates()));
    // Rates are reset after each report, so the next one counts from zero.
    sctrl_set_rates(0, 0);
}

// The central controller ended reporting: push the records once if it asked
// for them, then drop the link; the next maintenance opens it again.
void end_reporting() {
    SctrlState& state = sctrl_state();
    if (state.push_now) {
        state.push_now = 0;
        // The push goes only over a connected link; the pause follows whether it was sent or not.
        if (sctrl_uplink().state() == UDPLINK_CLIENT_STATE_CONNECTED) send_ap_records(true);
        env().sleep_ms(AFTER_PUSH_MS);
    }
    // With reporting_enabled at 0, central_period falls back to QUIET_STATUS_PERIOD for the next
    // lookups.
    state.reporting_enabled = 0;
    sctrl_uplink().disconnect();
}

void take_payloads() {
    std::vector<uint8_t> payload;
    while (sctrl_uplink().receive(&payload)) {
        // A dispatch result of 1 means the central controller ended reporting.
        if (sctrl_uplink_dispatch(payload.data(), payload.size()) == 1) end_reporting();
    }
}

class UplinkLoop {
  public:
    void turn();

  private:
    void stand_alone_once();
    void serve_link();

    bool stand_alone_done_ = false;
    // The state seen in the previous turn; a failure is acted on once, when the state first
    // changes into it, and a link that starts out disconnected triggers nothing.
    int last_state_ = UDPLINK_CLIENT_STATE_DISCONNECTED;
};

// An access point outside any group is its own master and reports to the
// central controller.
void UplinkLoop::stand_alone_once() {
    SctrlState& state = sctrl_state();
    // Runs at most once per loop, and only while enabled is 0.
    if (stand_alone_done_ || state.enabled) return;
    stand_alone_done_ = true;
    sctrl_refresh_identity();
    // An entry for itself as master is added only to an empty list.
    if (sctrl_ap_list().size() == 0) sctrl_ap_list().add_self_master(sctrl_own_wan_ip());
    sctrl_self_query();
    state.ap_list_initialised = 1;
}

void UplinkLoop::serve_link() {
    sctrl_client_link& uplink = sctrl_uplink();
    uplink.update();
    const int state = uplink.state();
    if (state != last_state_) {
        last_state_ = state;
        if (sctrl_link_failed(state)) {
            // On a change into a failed state the remote master is demoted and an election reruns
            // at once, without waiting for the election period.
            sctrl_ap_list().demote_remote_master(sctrl_own_wan_ip());
            sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
        }
    }
    // Read again: the maintenance above may have replaced the link.
    if (uplink.state() != UDPLINK_CLIENT_STATE_CONNECTED) {
        sctrl_set_rates_period(0);
        return;
    }
    const SctrlState& s = sctrl_state();
    SctrlPeriods periods = sctrl_periods(s.reporting_enabled, s.status_period_setting,
                                         s.record_period_setting, fresh_master());
    sctrl_set_rates_period(periods.status);
    record_tick(periods.record);
    status_tick(periods.status);
    take_payloads();
}

void UplinkLoop::turn() {
    SctrlState& state = sctrl_state();
    // Refreshed first, so every elapsed test in this turn uses the same stamp.
    sctrl_clock_refresh();
    stand_alone_once();
    // An election stamped at 100 reruns at 102.
    if (sctrl_elapsed(state.last_election) > ELECTION_EVERY) {
        sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
        state.last_election = state.clock.load();
    }
    if (sctrl_uplink().exists()) serve_link();
    env().sleep_ms(PERIOD_MS);
    // The link is advanced by the nominal period after the sleep, not by the time that really
    // passed.
    sctrl_uplink().advance(PERIOD_SECONDS);
}

}  // namespace

void sctrl_uplink_thread() {
    sctrl_uplink_loop([] { return true; });
}

void sctrl_uplink_loop(const std::function<bool()>& another_turn) {
    UplinkLoop loop;
    while (another_turn()) loop.turn();
}
