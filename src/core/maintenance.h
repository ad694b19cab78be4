// The one-second maintenance thread: the clock seconds, Accounting-On, the
// accounting pass, the router firewall's checks, the admin status cycle,
// update checks, the system time, the controller set-up retries and the
// RADIUS queue-full alarm. What it
// finds for others (uptime text, update available, the admin viewing count)
// it keeps in the daemon state (daemon_state.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/paths.h"

// What a tick does beyond its own counters; the daemon's entry fills in the
// real operations, tests record them. An empty member does nothing (or
// answers false / none).
struct MaintenanceActions {
    std::function<void(bool test)> accounting_on;
    std::function<bool()> radius_online;
    std::function<void()> radius_online_clear;
    // The RADIUS status shown takes the online flag (end of each status cycle).
    std::function<void()> radius_status_refresh;
    std::function<void()> accounting_pass;
    std::function<void()> device_info_refresh;
    std::function<bool()> wan_has_address;
    // The controller has no public address yet: its set-up is still due.
    std::function<bool()> controller_setup_due;
    // Starts the set-up off this thread (its probes wait on the network)
    // and logs it.
    std::function<void()> controller_setup;
    // true when the system time was set from the time service.
    std::function<bool()> set_utc_time;
    std::function<std::optional<std::string>()> latest_version;
    std::function<int()> auto_update;
    // The program that installs firmware; empty when there is none.
    std::function<std::string()> update_command;
    std::function<void()> radius_queue_full_alarm;
    // Every few seconds, from the first tick: the daemon's firewall made
    // anew when the router lost it (a flush of the router firewall).
    std::function<void()> firewall_table_check;
    // Every quarter minute while the hotspot is enabled, from the first
    // tick: the router firewall's flow offloading switched off again.
    std::function<void()> flow_offloading_check;
    // The tick source: returns when the next tick is due.
    std::function<void()> wait_for_next_tick;
    std::string uptime_path = UPTIME_PATH;
};

inline constexpr int MAINTENANCE_LAST_TICK = 14400;
inline constexpr int MAINTENANCE_CYCLE_TICKS = 33;
inline constexpr int FIREWALL_TABLE_CHECK_TICKS = 3;
inline constexpr int FLOW_OFFLOADING_CHECK_TICKS = 15;

// Thread body; runs until the process ends.
void maintenance_thread(const MaintenanceActions& actions);
// One tick without the wait (the thread's loop, and tests).
void maintenance_tick(const MaintenanceActions& actions);
// Every counter and flag back to its start value, with the values it keeps
// in the daemon state: uptime text, update flag, admin viewing (tests).
void maintenance_reset();
