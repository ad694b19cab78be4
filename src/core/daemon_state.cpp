/*
 * Backs the process-wide state: DaemonState is one static, and the values that change at run time
 * live in a second static, reached only through the free functions below. Plain texts and the
 * update flag sit in Guarded holders. The admin-viewing counter and the RADIUS flags are classes
 * of their own, because their changes read and write in one locked step, which a separate get and
 * set could not do without a gap.
 */
#include "core/daemon_state.h"

#include <mutex>

#include "core/guarded.h"

namespace {

// The counter is started by request threads and counted on by the
// maintenance thread: each change is one locked step, so a start never
// meets a half-done count.
class AdminViewing {
  public:
    // Starting again while already viewing resets the count to 1, so each request buys a full 60
    // more ticks.
    void start() { set(1); }
    void count_tick() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only counts while viewing: from 1 after a start, ticks bring it to 2, 3 and so on, and
        // the tick that would make it 61 sets it to 0, which is the 60th tick.
        if (counter_ > 0 && ++counter_ >= 61) counter_ = 0;
    }
    void end() { set(0); }
    int counter() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return counter_;
    }

  private:
    void set(int counter) {
        std::lock_guard<std::mutex> lock(mutex_);
        counter_ = counter;
    }

    mutable std::mutex mutex_;
    int counter_ = 0;
};

// Both flags under one lock: a cycle's end that reads the online flag and
// shows it cannot overwrite an Accounting-Response that came in between.
class RadiusStatus {
  public:
    void answered() {
        std::lock_guard<std::mutex> lock(mutex_);
        online_ = true;
        // Both flags are set together, so the page shows "Online" at once rather than at the
        // cycle's end.
        shown_online_ = true;
    }
    bool online() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return online_;
    }
    void clear_online() {
        std::lock_guard<std::mutex> lock(mutex_);
        online_ = false;
    }
    // Shows whatever the online flag holds now: cleared and not answered since, this shows
    // offline.
    void refresh() {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_online_ = online_;
    }
    bool shown_online() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_online_;
    }

  private:
    mutable std::mutex mutex_;
    bool online_ = false;
    bool shown_online_ = false;
};

// Defaults hold until start-up sets them: "eth1" as the WAN interface and the unread uptime text.
struct RuntimeValues {
    Guarded<std::string> whitelist;
    Guarded<std::string> device_whitelist;
    Guarded<std::string> wan_interface{"eth1"};
    Guarded<std::string> access_point_domain;
    Guarded<std::string> uptime{UPTIME_TEXT_UNREAD};
    Guarded<bool> update_available{false};
    AdminViewing admin_viewing;
    RadiusStatus radius_status;
};

RuntimeValues& values() {
    static RuntimeValues instance;
    return instance;
}

}  // namespace

DaemonState& daemon_state() {
    static DaemonState state;
    return state;
}

std::string whitelist_text() { return values().whitelist.get(); }
void set_whitelist_text(const std::string& text) { values().whitelist.set(text); }
std::string device_whitelist_text() { return values().device_whitelist.get(); }
void set_device_whitelist_text(const std::string& text) { values().device_whitelist.set(text); }
std::string wan_interface_name() { return values().wan_interface.get(); }
void set_wan_interface_name(const std::string& name) { values().wan_interface.set(name); }
std::string access_point_domain() { return values().access_point_domain.get(); }
void set_access_point_domain(const std::string& domain) {
    values().access_point_domain.set(domain);
}

std::string uptime_text() { return values().uptime.get(); }
void set_uptime_text(const std::string& text) { values().uptime.set(text); }
bool update_available() { return values().update_available.get(); }
void set_update_available(bool available) { values().update_available.set(available); }

void admin_viewing_start() { values().admin_viewing.start(); }
void admin_viewing_count_tick() { values().admin_viewing.count_tick(); }
void admin_viewing_end() { values().admin_viewing.end(); }
int admin_viewing_counter() { return values().admin_viewing.counter(); }

void radius_status_answered() { values().radius_status.answered(); }
bool radius_online() { return values().radius_status.online(); }
void radius_online_clear() { values().radius_status.clear_online(); }
void radius_status_refresh() { values().radius_status.refresh(); }
std::string radius_status_text() {
    // Reads only the shown flag, so the text changes at answers and at cycle ends, not when the
    // online flag is cleared.
    return values().radius_status.shown_online() ? "Online" : "Offline";
}
