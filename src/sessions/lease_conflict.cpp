/*
 * Keeps the open lease conflicts in a list guarded by conflicts_mutex, each with a running
 * neighbour probe of the session's MAC. lease_conflict_begin suspends the session's rules and
 * lists the conflict. lease_conflict_check runs each round and settles the due conflicts through
 * settle, which ends the session, restores its rules or probes again. A conflict is matched by
 * slot and accounting ID, so a slot that now holds another session is not settled in the old one's
 * name.
 */
#include "sessions/lease_conflict.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/neighbour_probe.h"
#include "firewall/client_rules.h"
#include "firewall/firewall_mutex.h"
#include "radius/messages.h"
#include "sessions/session_end.h"
#include "sessions/session_login.h"

namespace {

// Something else speaking for the address cuts a probe short: it is asked
// again, this many times in all.
constexpr int PROBES_MAX = 3;

// probes counts the probes started and begins at 1. At deadline_ms the conflict is kept with its
// rules restored. next_check_ms is when settle next reads the probe.
struct Conflict {
    SlotId slot;
    std::optional<std::string> accounting_id;
    std::string address;
    std::string mac;
    std::string new_mac;
    NeighbourProbe probe;
    int probes;
    int64_t deadline_ms;
    int64_t next_check_ms;
};

std::mutex conflicts_mutex;
std::vector<Conflict> conflicts;

// The session's rules back, while its slot still holds it here.
void restore_rules(SlotId slot, const std::optional<std::string>& accounting_id) {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    const std::optional<Session> s = session_copy(slot);
    // Rules come back only when the slot still holds the same session and that session is active;
    // a session ended or replaced meanwhile gets none.
    if (!s || !session_holds(slot, accounting_id) || !session_active(*s)) return;
    client_rules_add(s->address, s->mac, s->download_rate.value_or(""), s->upload_rate.value_or(""),
                     s->download_mark, s->upload_mark, 0);
}

void keep(const Conflict& c, const char* why) {
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "Lease of %s to %s not believed: %s %s, its session goes on", c.address.c_str(),
                c.new_mac.c_str(), c.mac.c_str(), why);
    restore_rules(c.slot, c.accounting_id);
}

void end(const Conflict& c) {
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "%s no longer answers for %s, leased to %s: its session ends", c.mac.c_str(),
                c.address.c_str(), c.new_mac.c_str());
    session_end(c.slot, radius_build_acct_stop_address_lost);
}

// True when the conflict is settled.
bool settle(Conflict& c, int64_t now_ms) {
    if (!session_holds(c.slot, c.accounting_id)) return true;  // ended or taken meanwhile
    switch (neighbour_probe_answer(c.probe)) {
        case NeighbourAnswer::answers:
            keep(c, "still answers for it");
            return true;
        case NeighbourAnswer::silent:
            end(c);
            return true;
        case NeighbourAnswer::another:
            // Another MAC answered, so the probe is started again, at most PROBES_MAX times in
            // all, the first one counting. After that the conflict waits for its deadline. A
            // failed restart keeps the old probe and count.
            if (c.probes < PROBES_MAX) {
                if (std::optional<NeighbourProbe> again = neighbour_probe_start(c.address, c.mac)) {
                    c.probe = *again;
                    ++c.probes;
                }
            }
            break;
        case NeighbourAnswer::pending:
            break;
    }
    // Still undecided at the deadline: a conflict begun at 1000 ms is kept from 9000 ms on, and
    // its rules come back.
    if (now_ms >= c.deadline_ms) {
        keep(c, "gave no answer that tells");
        return true;
    }
    c.next_check_ms = now_ms + LEASE_CONFLICT_CHECK_MS;
    return false;
}

}  // namespace

void lease_conflict_begin(SlotId slot, const Session& held, const std::string& new_mac,
                          int64_t now_ms) {
    if (lease_conflict_open(slot, held.accounting_session_id)) return;
    // Nothing is listed when session_suspend_rules reports failure for that session.
    if (!session_suspend_rules(slot, held.accounting_session_id)) return;
    Conflict c{slot,
               held.accounting_session_id,
               held.address,
               held.mac,
               new_mac,
               {},
               1,
               now_ms + LEASE_CONFLICT_MS,
               now_ms + LEASE_CONFLICT_CHECK_MS};
    std::optional<NeighbourProbe> probe = neighbour_probe_start(held.address, held.mac);
    // With no probe the conflict settles at once, as if the MAC answered, and is not listed.
    if (!probe) {
        keep(c, "cannot be asked");
        return;
    }
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "Lease of %s to %s: the rules of its session go, %s is asked whether it still "
                "answers for it",
                held.address.c_str(), new_mac.c_str(), held.mac.c_str());
    c.probe = *probe;
    std::lock_guard<std::mutex> lock(conflicts_mutex);
    conflicts.push_back(std::move(c));
}

void lease_conflict_check(int64_t now_ms) {
    // Copies: a conflict stays listed (open) until it is settled.
    std::vector<Conflict> due;
    {
        std::lock_guard<std::mutex> lock(conflicts_mutex);
        for (const Conflict& c : conflicts) {
            if (c.next_check_ms <= now_ms) due.push_back(c);
        }
    }
    // Each conflict is settled outside conflicts_mutex, because settle takes the firewall mutex
    // and may end the session. The list is then searched again, since lease_conflict_clear may
    // have emptied it meanwhile, and a conflict gone from it stays gone.
    for (Conflict& c : due) {
        const bool settled = settle(c, now_ms);
        std::lock_guard<std::mutex> lock(conflicts_mutex);
        auto listed = std::find_if(conflicts.begin(), conflicts.end(), [&](const Conflict& o) {
            return o.slot == c.slot && o.accounting_id == c.accounting_id;
        });
        if (listed == conflicts.end()) continue;
        if (settled) {
            conflicts.erase(listed);
        } else {
            *listed = c;
        }
    }
}

bool lease_conflict_open(SlotId slot, const std::optional<std::string>& accounting_id) {
    std::lock_guard<std::mutex> lock(conflicts_mutex);
    return std::any_of(conflicts.begin(), conflicts.end(), [&](const Conflict& c) {
        return c.slot == slot && c.accounting_id == accounting_id;
    });
}

void lease_conflict_clear() {
    std::lock_guard<std::mutex> lock(conflicts_mutex);
    conflicts.clear();
}
