/*
 * Keeps at most one roam wait per slot in a list guarded by waits_mutex, each with a deadline
 * roam_ready_timeout seconds after it began. roam_wait_begin and roam_ready_begin replace any wait
 * already held for the slot. roam_wait_expire takes the waits past their deadline out of the list
 * and then, outside the lock, drops their rules and logs each removal. roam_wait_running counts
 * only waits begun by an association.
 */
#include "sessions/roam_wait.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "sessions/session_end.h"
#include "sessions/session_table.h"

namespace {

struct Wait {
    SlotId slot;
    std::optional<std::string> accounting_id;
    int64_t deadline_ms;
    bool associated;  // else made ready for a login elsewhere
};

std::mutex waits_mutex;
std::vector<Wait> waits;

// The rules go only while the slot still holds the session for the roam:
// a hand-over made it active here, a logout freed it.
void remove_rules_of_waiting(const Wait& wait) {
    // session_drop_held_rules decides whether the slot still holds the session only for the roam;
    // when it returns false, no log line is written.
    if (!session_drop_held_rules(wait.slot, wait.accounting_id)) return;
    const Session s = *session_copy(wait.slot);
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                "NO %s FOR MAC: %s IP: %s WITHIN %d s - RULES REMOVED",
                wait.associated ? "HAND-OVER" : "ASSOCIATION", s.mac.c_str(), s.address.c_str(),
                roam_ready_timeout_seconds());
}

void begin(const Wait& wait) {
    std::lock_guard<std::mutex> lock(waits_mutex);
    waits.erase(std::remove_if(waits.begin(), waits.end(),
                               [&](const Wait& other) { return other.slot == wait.slot; }),
                waits.end());
    waits.push_back(wait);
}

// A timeout of 30 s at 5000 ms gives a deadline of 35000 ms.
int64_t deadline(int64_t now_ms) { return now_ms + int64_t{1000} * roam_ready_timeout_seconds(); }

}  // namespace

int roam_ready_timeout_seconds() {
    const std::shared_ptr<const Settings> settings = current_settings();
    const int seconds = settings ? settings->roam_ready_timeout : Settings().roam_ready_timeout;
    // Missing settings fall back to the default Settings value, and anything below 1 s becomes 1,
    // so each deadline lies at least 1000 ms after its start.
    return std::max(seconds, 1);
}

void roam_wait_begin(SlotId slot, const std::optional<std::string>& accounting_id, int64_t now_ms) {
    begin(Wait{slot, accounting_id, deadline(now_ms), true});
}

void roam_ready_begin(SlotId slot, const std::optional<std::string>& accounting_id,
                      int64_t now_ms) {
    begin(Wait{slot, accounting_id, deadline(now_ms), false});
}

void roam_wait_expire(int64_t now_ms) {
    std::vector<Wait> over;
    {
        std::lock_guard<std::mutex> lock(waits_mutex);
        // stable_partition keeps the running waits first, in their order; a wait is over once
        // now_ms reaches its deadline.
        auto ends = std::stable_partition(waits.begin(), waits.end(), [now_ms](const Wait& wait) {
            return wait.deadline_ms > now_ms;
        });
        over.assign(ends, waits.end());
        waits.erase(ends, waits.end());
    }
    for (const Wait& wait : over) remove_rules_of_waiting(wait);
}

bool roam_wait_running(SlotId slot, const std::optional<std::string>& accounting_id) {
    std::lock_guard<std::mutex> lock(waits_mutex);
    return std::any_of(waits.begin(), waits.end(), [&](const Wait& wait) {
        return wait.slot == slot && wait.accounting_id == accounting_id && wait.associated;
    });
}

void roam_wait_clear() {
    std::lock_guard<std::mutex> lock(waits_mutex);
    waits.clear();
}
