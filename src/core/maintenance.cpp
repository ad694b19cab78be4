/*
 * Runs one maintenance step per call. tick_counter spaces the update checks and time setting over
 * a 14400-tick period, and cycle_counter steps through the 33-tick admin status cycle. Every other
 * job goes through the MaintenanceActions callbacks. maintenance_thread calls maintenance_tick and
 * then waits for the next tick, without end, while maintenance_reset puts the counters back for
 * tests.
 */
#include "core/maintenance.h"

#include "core/clock_seconds.h"
#include "core/daemon_state.h"
#include "core/firmware_update.h"
#include "core/host_io.h"
#include "core/log.h"
#include "core/restart.h"
#include "core/uptime_refresh.h"
#include "core/version_check.h"

namespace {

// Tick and cycle counters belong to the maintenance thread alone.
int tick_counter = 0;
int cycle_counter = 0;
// Accounting-On without the test flag goes out once, on the first tick the RADIUS server is not
// online, and again only after maintenance_reset clears this flag.
bool accounting_on_sent = false;

// An empty callback yields a default Result: false, none, 0 or an empty string.
template <typename Result>
Result ask(const std::function<Result()>& action) {
    return action ? action() : Result{};
}

void run(const std::function<void()>& action) {
    if (action) action();
}

void update_check(const MaintenanceActions& a) {
    std::optional<std::string> latest = ask(a.latest_version);
    if (!latest) return;
    // Any result but -1 from version_compare leaves no update to offer.
    if (version_compare(CURRENT_VERSION, *latest) != -1) {
        set_update_available(false);
        return;
    }
    const std::string command = ask(a.update_command);
    if (command.empty()) firmware_update_unavailable(*latest);
    // Without an install program, or with auto-update off, the update is only flagged as
    // available; otherwise the flag is cleared and the install starts.
    if (ask(a.auto_update) == 0 || command.empty()) {
        set_update_available(true);
        return;
    }
    set_update_available(false);
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "auto_update");
    firmware_update_install(command, *latest, "automatic update");
}

void set_time(const MaintenanceActions& a) {
    if (ask(a.set_utc_time)) {
        log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "Successful set UTC Time");
    } else {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0, "Fail set UTC Time");
    }
}

// A WAN address while the controller is off: the next start sets it up.
void exit_when_wan_appeared(const MaintenanceActions& a) {
    DaemonState& state = daemon_state();
    if (state.controller_active || wan_interface_name().empty()) return;
    // Without a WAN address nothing more happens this cycle; with one, a restart is requested.
    if (!ask(a.wan_has_address)) {
        state.controller_active = 0;
        return;
    }
    log_message(LOG_LEVEL_ERROR, LOG_TAG_PROGRESS, __LINE__, 0, "if(tmp_wanip != NULL)");
    request_restart("WAN address");
}

// The RADIUS status shown is whether an answer came since the last probe;
// while the admin page is open a new probe goes out, so the status follows
// the server within one probe's interval.
void radius_status_follow(const MaintenanceActions& a) {
    run(a.radius_status_refresh);
    if (admin_viewing_counter() > 0) {
        run(a.radius_online_clear);
        if (a.accounting_on) a.accounting_on(true);
    }
}

void status_cycle_end(const MaintenanceActions& a) {
    if (admin_viewing_counter() > 0) run(a.device_info_refresh);
    radius_status_follow(a);
    if (ask(a.controller_setup_due)) {
        if (wan_interface_name().empty()) {
            log_progress("unable get wan interface");
        } else if (ask(a.wan_has_address)) {
            run(a.controller_setup);
            daemon_state().controller_active = 1;
        } else {
            daemon_state().controller_active = 0;
        }
    }
    // Set back to 0 here and raised to 1 by the increment after cycle_actions, so the cycle
    // repeats every 33 ticks.
    cycle_counter = 0;
}

void cycle_actions(const MaintenanceActions& a) {
    switch (cycle_counter) {
        case 5:
        case 10:
        case 15:
        case 20:
        case 25:
            if (admin_viewing_counter() > 0) {
                refresh_uptime(a.uptime_path);
                radius_status_follow(a);
            }
            break;
        case 30:
            if (admin_viewing_counter() > 0) {
                refresh_uptime(a.uptime_path);
                radius_status_follow(a);
            }
            exit_when_wan_appeared(a);
            break;
        case 33:
            status_cycle_end(a);
            break;
        default:
            break;
    }
}

}  // namespace

void maintenance_tick(const MaintenanceActions& a) {
    clock_seconds_refresh();
    // Tick 300 checks only when the system has been up for less than 600 seconds, that is, soon
    // after boot.
    if (tick_counter == 300) {
        std::optional<int> up = uptime_seconds(a.uptime_path);
        if (up && *up < 600) update_check(a);
    }
    if (tick_counter == 7200 || tick_counter == MAINTENANCE_LAST_TICK) {
        set_time(a);
        update_check(a);
    }
    // Checked before the increment, so tick_counter runs from 1 to 14400, and both checks at 14400
    // happen before the wrap.
    if (tick_counter >= MAINTENANCE_LAST_TICK) tick_counter = 0;
    tick_counter++;

    if (!ask(a.radius_online) && !accounting_on_sent) {
        if (a.accounting_on) a.accounting_on(false);
        accounting_on_sent = true;
    }
    // With the counter starting at 1, "% 3 == 1" fires on the first tick and every third tick
    // after it; the flow offloading check likewise fires every 15 ticks.
    if (tick_counter % FIREWALL_TABLE_CHECK_TICKS == 1) run(a.firewall_table_check);
    if (daemon_state().hotspot_enabled == 1) {
        if (tick_counter % FLOW_OFFLOADING_CHECK_TICKS == 1) run(a.flow_offloading_check);
        run(a.accounting_pass);
    }

    admin_viewing_count_tick();
    cycle_actions(a);
    cycle_counter++;
    run(a.radius_queue_full_alarm);
}

void maintenance_thread(const MaintenanceActions& actions) {
    for (;;) {
        maintenance_tick(actions);
        run(actions.wait_for_next_tick);
    }
}

void maintenance_reset() {
    tick_counter = 0;
    cycle_counter = 0;
    accounting_on_sent = false;
    admin_viewing_end();
    set_update_available(false);
    set_uptime_text(UPTIME_TEXT_UNREAD);
}
