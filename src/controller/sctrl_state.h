// The controller's process-wide state: its role, what it learnt about this
// access point at set-up, the reporting the central controller asked for and
// the stamps of its periodic work. Flags and numbers are atomic; texts are
// reached through the locking functions. The AP list has its own lock
// (sctrl_ap_list.h).
#pragma once

#include <atomic>
#include <ctime>
#include <optional>
#include <string>

#include "controller/sctrl_group_key.h"

struct SctrlState {
    std::atomic<int> enabled{0};  // master_slave set and a group key present
    std::atomic<int> cpu_count{1};
    std::atomic<double> points{0.0};
    std::atomic<int> public_network{0};  // scanner and server run only when 0
    std::atomic<int> wan_prefix{-1};
    std::atomic<int> uplink_active{0};
    std::atomic<int> ap_list_initialised{0};
    std::atomic<int> master_changed{0};
    std::atomic<int> reporting_enabled{0};
    std::atomic<int> status_period_setting{0};  // from the reporting control
    std::atomic<int> record_period_setting{0};
    std::atomic<int> records_changed{0};
    std::atomic<int> push_now{0};
    std::atomic<std::time_t> clock{0};
    std::atomic<std::time_t> last_election{0};
    std::atomic<std::time_t> last_record_tick{0};
    std::atomic<std::time_t> last_status_tick{0};
    // The central controller's address was last looked up (and its link
    // opened) at this stamp.
    std::atomic<std::time_t> last_central_lookup{0};
};

SctrlState& sctrl_state();
// Everything back to its start value, texts and key included (tests).
void sctrl_state_reset();

// The group key, read once by sctrl_init before any thread runs.
void sctrl_set_group_key(std::optional<SctrlGroupKey> key);
const std::optional<SctrlGroupKey>& sctrl_group_key();

std::string sctrl_own_wan_ip();
void sctrl_set_own_wan_ip(const std::string& address);
std::string sctrl_public_address();
void sctrl_set_public_address(const std::string& address);
std::string sctrl_ap_mac();
void sctrl_set_ap_mac(const std::string& mac);
std::string sctrl_ap_model();
void sctrl_set_ap_model(const std::string& model);

// The controller's clock: CLOCK_REALTIME seconds, refreshed by its loops.
std::time_t sctrl_clock_refresh();
// Seconds since the stamp by the controller's clock; 0 when negative.
std::time_t sctrl_elapsed(std::time_t stamp);

bool sctrl_is_master();
