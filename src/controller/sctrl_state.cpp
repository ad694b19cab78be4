/*
 * Keeps the controller's shared state: one SctrlState, created on first use, and four text values
 * behind a single mutex, plus the group key. sctrl_state_reset returns every field to its starting
 * value, and sctrl_clock_refresh stores the time that sctrl_elapsed later measures against.
 */
#include "controller/sctrl_state.h"

#include <mutex>

#include "controller/sctrl_ap_list.h"
#include "core/env.h"

namespace {

std::mutex texts_mutex;
std::string own_wan_ip;
std::string public_address;
std::string ap_mac;
std::string ap_model;
std::optional<SctrlGroupKey> group_key;

// Returns a copy made while the lock is held, so a concurrent write_text cannot be seen half done.
std::string read_text(const std::string& text) {
    std::lock_guard<std::mutex> lock(texts_mutex);
    return text;
}

void write_text(std::string& text, const std::string& value) {
    std::lock_guard<std::mutex> lock(texts_mutex);
    text = value;
}

}  // namespace

SctrlState& sctrl_state() {
    // A function-local static, so it is built on the first call, and every caller gets the same
    // object.
    static SctrlState state;
    return state;
}

void sctrl_state_reset() {
    SctrlState& s = sctrl_state();
    s.enabled = 0;
    s.cpu_count = 1;
    s.points = 0.0;
    s.public_network = 0;
    s.wan_prefix = -1;
    s.uplink_active = 0;
    s.ap_list_initialised = 0;
    s.master_changed = 0;
    s.reporting_enabled = 0;
    s.status_period_setting = 0;
    s.record_period_setting = 0;
    s.records_changed = 0;
    s.push_now = 0;
    s.clock = 0;
    s.last_election = 0;
    s.last_record_tick = 0;
    s.last_status_tick = 0;
    s.last_central_lookup = 0;
    // Cleared through write_text so that readers on other threads see each text either before or
    // after the reset.
    for (std::string* text : {&own_wan_ip, &public_address, &ap_mac, &ap_model}) {
        write_text(*text, "");
    }
    group_key.reset();
}

void sctrl_set_group_key(std::optional<SctrlGroupKey> key) { group_key = key; }
const std::optional<SctrlGroupKey>& sctrl_group_key() { return group_key; }

std::string sctrl_own_wan_ip() { return read_text(own_wan_ip); }
void sctrl_set_own_wan_ip(const std::string& address) { write_text(own_wan_ip, address); }
std::string sctrl_public_address() { return read_text(public_address); }
void sctrl_set_public_address(const std::string& address) { write_text(public_address, address); }
std::string sctrl_ap_mac() { return read_text(ap_mac); }
void sctrl_set_ap_mac(const std::string& mac) { write_text(ap_mac, mac); }
std::string sctrl_ap_model() { return read_text(ap_model); }
void sctrl_set_ap_model(const std::string& model) { write_text(ap_model, model); }

std::time_t sctrl_clock_refresh() {
    std::time_t now = env().now();
    sctrl_state().clock = now;
    return now;
}

// Measures from the last refreshed clock, not the current time. A stamp later than the clock gives
// 0: clock 100 and stamp 130 yield 0 rather than -30.
std::time_t sctrl_elapsed(std::time_t stamp) {
    std::time_t elapsed = sctrl_state().clock - stamp;
    return elapsed < 0 ? 0 : elapsed;
}

bool sctrl_is_master() { return sctrl_ap_list().is_master(); }
