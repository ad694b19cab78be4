#include "sessions/accounting_pass.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "controller/sctrl_rates.h"
#include "core/clock_seconds.h"
#include "core/daemon_state.h"
#include "core/env.h"
#include "core/log.h"
#include "firewall/client_rules.h"
#include "firewall/client_throttle.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"
#include "radius/daemon_client.h"
#include "sessions/lease_conflict.h"
#include "sessions/session_backup.h"
#include "sessions/session_end.h"
#include "sessions/session_login.h"
#include "sessions/session_radius.h"
#include "sessions/session_table.h"

namespace {

// A login's rules follow its page, which may take a slow client seconds.
constexpr int64_t RULES_PLACING_SECONDS = 30;

// Passes since the backup file was last written.
int backup_pass_counter = 0;

// Active sessions, with their accounting ids, that a listing of the last
// pass did not show.
using Unlisted = std::map<SlotId, std::optional<std::string>>;
Unlisted unlisted_before;

struct Throughput {
    int passes = 0;
    uint64_t download_bytes = 0, upload_bytes = 0;
    timeval download_time{}, upload_time{};
};
Throughput throughput;

std::mutex clock_mutex;
std::function<timeval()> sample_clock;

// On the monotonic clock, as the slots' sample times are.
timeval sample_time() {
    {
        std::lock_guard<std::mutex> lock(clock_mutex);
        if (sample_clock) return sample_clock();
    }
    const int64_t ms = env().monotonic_ms();
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

timeval minus(const timeval& a, const timeval& b) {
    timeval d{a.tv_sec - b.tv_sec, a.tv_usec - b.tv_usec};
    if (d.tv_usec < 0) {
        d.tv_sec -= 1;
        d.tv_usec += 1000000;
    }
    return d;
}

timeval plus(const timeval& a, const timeval& b) {
    timeval s{a.tv_sec + b.tv_sec, a.tv_usec + b.tv_usec};
    if (s.tv_usec >= 1000000) {
        s.tv_sec += 1;
        s.tv_usec -= 1000000;
    }
    return s;
}

// What one pass gathers.
struct PassFigures {
    int active = 0;
    uint64_t download_sum = 0, upload_sum = 0;
    timeval download_interval{}, upload_interval{};
    // Slots whose counters the listing showed in each direction, and
    // whether it showed the whole of the counting.
    std::set<SlotId> download_read, upload_read;
    bool listing_whole = false;
};

std::optional<ClientCounters> counter_listing() {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    return firewall_backend().client_counters();
}

// The first reading of a restored session's counter: its kept MARK rule
// counted bytes before the restart. Those the restored total already holds
// come off the base (so the total goes on matching the counter); the rest,
// counted since the backup was written, are already off the remaining
// quota, so they are added back to it (a quota near 2^64, as a session of
// the earlier backup format without one restores, stays there).
void take_counted_before(Session& s, uint64_t counter, uint64_t& base, bool& unread) {
    if (!unread) return;
    unread = false;
    const uint64_t within_total = std::min(counter, base);
    base -= within_total;
    if (s.no_quota != 0) return;
    const uint64_t beyond = counter - within_total;
    s.data_quota = beyond > UINT64_MAX - s.data_quota ? UINT64_MAX : s.data_quota + beyond;
}

// The slot of the address while it holds a session active here.
std::optional<SlotId> active_slot(SessionSlots& slots, const std::string& address) {
    const std::optional<SlotId> slot = slots.find_by_ip(address);
    if (!slot || !session_active(slots.at(*slot))) return std::nullopt;
    return slot;
}

void read_download(const std::vector<ClientCounter>& rows, PassFigures& pass) {
    const timeval now = sample_time();
    session_locked([&](SessionSlots& slots) {
        for (const ClientCounter& row : rows) {
            const std::optional<SlotId> read = active_slot(slots, row.address);
            if (!read) continue;
            pass.download_read.insert(*read);
            Session* slot = &slots.at(*read);
            pass.active++;
            take_counted_before(*slot, row.bytes, slot->download_base,
                                slot->download_counter_unread);
            const uint64_t total = row.bytes + slot->download_base;
            slot->download_delta = total - slot->download_total;
            slot->download_total = total;
            slot->download_sample_interval = minus(now, slot->last_download_sample);
            slot->last_download_sample = now;
            pass.download_interval = slot->download_sample_interval;
            pass.download_sum += slot->download_delta;
        }
    });
}

enum class Verdict { keep, throttle, end };

struct Supervision {
    Verdict verdict = Verdict::keep;
    int cause = 0;
    Session before;  // the slot as it was, for the throttle and the end
};

// Time, idle and quota of one slot after its upload reading; the caller
// holds the table lock. Elapsed time is monotonic: a step of the wall clock
// neither ends a session nor gives it time back.
Supervision supervise(Session& s, PassFigures& pass, const timeval& interval) {
    const int64_t now = monotonic_seconds();
    const int32_t elapsed =
        static_cast<int32_t>(std::clamp<int64_t>(now - s.last_accounting_time, 0, INT32_MAX));
    s.time_used += elapsed;
    if (s.unlimited_time == 0) s.remaining_time -= elapsed;
    bool idle = false;
    if (s.upload_delta != 0) {
        s.idle_countdown = daemon_state().max_inactive_time;
    } else {
        s.idle_countdown -= elapsed;
        idle = s.idle_countdown <= 0;
    }
    s.last_accounting_time = now;
    s.upload_sample_interval = interval;
    pass.upload_interval = interval;
    pass.upload_sum += s.upload_delta;

    Supervision result;
    const uint64_t used = s.download_total + s.upload_total;
    if (s.remaining_time <= 0 && s.unlimited_time == 0) {
        result.cause = RADIUS_CAUSE_SESSION_TIMEOUT;
    } else if (s.no_quota == 0 && used >= s.data_quota) {
        result.cause = RADIUS_CAUSE_SESSION_TIMEOUT;
    } else if (idle) {
        result.cause = RADIUS_CAUSE_IDLE_TIMEOUT;
    }
    if (result.cause != 0) {
        result.verdict = Verdict::end;
        result.before = s;
        return result;
    }
    if (s.no_quota == 0) {
        const uint64_t remaining = s.data_quota - used;
        const uint64_t two_seconds =
            2 * (static_cast<uint64_t>(s.download_rate_value) + s.upload_rate_value);
        if (two_seconds >= remaining && s.download_rate_value > THROTTLE_RATE_VALUE) {
            result.before = s;
            s.download_rate = THROTTLE_RATE;
            s.upload_rate = THROTTLE_RATE;
            s.download_rate_value = THROTTLE_RATE_VALUE;
            s.upload_rate_value = THROTTLE_RATE_VALUE;
            result.verdict = Verdict::throttle;
        }
    }
    return result;
}

// False when the Stop could not be built: the pass stops, and the session
// ends in a later one.
bool end_session(SlotId slot, const Supervision& s, PassFigures& pass) {
    const int cause = s.cause;
    bool ended =
        session_end(slot, [cause](radius_client* client, radius_packet& packet,
                                  const radius_nas& nas, const radius_session_values& values) {
            return radius_build_acct_stop_supervision(client, packet, nas, values, cause);
        });
    if (ended) {
        pass.active--;
        return true;
    }
    // Ended by another thread meanwhile: nothing is left to do here.
    return !session_holds(slot, s.before.accounting_session_id);
}

// False when the pass must stop.
bool read_upload(const std::vector<ClientCounter>& rows, PassFigures& pass) {
    const timeval now = sample_time();
    for (const ClientCounter& row : rows) {
        std::optional<SlotId> read;
        Supervision outcome;
        session_locked([&](SessionSlots& slots) {
            read = active_slot(slots, row.address);
            if (!read) return;
            pass.upload_read.insert(*read);
            Session* slot = &slots.at(*read);
            take_counted_before(*slot, row.bytes, slot->upload_base, slot->upload_counter_unread);
            const uint64_t total = row.bytes + slot->upload_base;
            slot->upload_delta = total - slot->upload_total;
            slot->upload_total = total;
            const timeval interval = minus(now, slot->last_upload_sample);
            slot->last_upload_sample = now;
            outcome = supervise(*slot, pass, interval);
        });
        if (!read) continue;
        if (outcome.verdict == Verdict::throttle) {
            std::lock_guard<std::mutex> lock(firewall_mutex());
            client_rules_throttle(outcome.before);
        } else if (outcome.verdict == Verdict::end && !end_session(*read, outcome, pass)) {
            return false;
        }
    }
    return true;
}

void measure_throughput(const PassFigures& pass) {
    const int period = sctrl_rates_period();
    if (period <= 0) return;
    throughput.download_bytes += pass.download_sum;
    throughput.upload_bytes += pass.upload_sum;
    throughput.download_time = plus(throughput.download_time, pass.download_interval);
    throughput.upload_time = plus(throughput.upload_time, pass.upload_interval);
    if (++throughput.passes < period) return;
    sctrl_set_rates(accounting_rate(throughput.download_bytes, throughput.download_time),
                    accounting_rate(throughput.upload_bytes, throughput.upload_time));
    throughput = Throughput{};
}

// A session whose MARK rules are gone passes uncounted. Its rules are put
// back and its totals go on from where the old counters left them.
void restore_counting_rules(SlotId slot, const std::optional<std::string>& accounting_id) {
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    std::optional<Session> restored;
    session_update(slot, [&](Session& held) {
        if (!session_active(held) || held.accounting_session_id != accounting_id) return;
        // The new rules count from zero.
        held.download_base = held.download_total;
        held.upload_base = held.upload_total;
        held.download_counter_unread = false;
        held.upload_counter_unread = false;
        restored = held;
    });
    if (!restored) return;
    const Session& s = *restored;
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                "Counting rules of %s missing: restored", s.address.c_str());
    const std::string down = s.download_rate.value_or(""), up = s.upload_rate.value_or("");
    client_rules_remove(s.address, down, up, s.download_mark, s.upload_mark, 0);
    client_rules_add(s.address, s.mac, down, up, s.download_mark, s.upload_mark, 0);
}

// Active sessions that the listings of two passes in a row did not show.
// Not sooner: a session that is ending has lost its rules a moment before
// its slot is freed, and a login places its rules after its page has left.
void restore_missing_counting_rules(const PassFigures& pass) {
    Unlisted unlisted;
    std::vector<std::pair<SlotId, std::optional<std::string>>> missing;
    if (pass.listing_whole) {
        const int64_t now = monotonic_seconds();
        session_for_each([&](SlotId slot, Session& s) {
            const bool listed =
                pass.download_read.count(slot) != 0 && pass.upload_read.count(slot) != 0;
            if (!session_active(s) || listed) return;
            unlisted.emplace(slot, s.accounting_session_id);
            const auto before = unlisted_before.find(slot);
            if (before != unlisted_before.end() && before->second == s.accounting_session_id &&
                now - s.login_monotonic >= RULES_PLACING_SECONDS) {
                missing.emplace_back(slot, s.accounting_session_id);
            }
        });
    }
    unlisted_before = std::move(unlisted);
    for (const auto& [slot, accounting_id] : missing) {
        // A lease conflict took them away until the client has answered.
        if (!lease_conflict_open(slot, accounting_id)) restore_counting_rules(slot, accounting_id);
    }
}

// False when an update could not be built.
bool send_interim_updates() {
    radius_client* client = radius_daemon_client();
    const uint32_t now = clock_seconds();
    std::vector<Session> due;
    session_for_each([&](SlotId, Session& s) {
        if (!session_active(s) || s.interim_interval == 0) return;
        const int64_t since = static_cast<int64_t>(now) - s.last_interim;
        if ((since < 0 ? 0 : since) < s.interim_interval) return;
        s.last_interim = now;
        due.push_back(s);
    });
    if (client == nullptr) return true;
    const radius_nas nas = radius_daemon_nas();
    for (const Session& s : due) {
        if (!radius_send_acct_interim(client, nas, session_radius_values(s))) return false;
    }
    return true;
}

}  // namespace

void accounting_pass(int interim, const std::string& backup_path) {
    PassFigures pass;
    const std::optional<ClientCounters> counters = counter_listing();
    if (!counters) return;
    read_download(counters->download, pass);
    pass.listing_whole = counters->whole;
    if (!read_upload(counters->upload, pass)) return;
    restore_missing_counting_rules(pass);
    measure_throughput(pass);
    if (interim == 1 && !send_interim_updates()) return;
    if (backup_pass_counter > 9) {
        if (!session_backup_write(backup_path)) return;
        backup_pass_counter = 0;
    }
    backup_pass_counter++;
    session_set_active_count(pass.active);
}

void accounting_reset() {
    backup_pass_counter = 0;
    throughput = Throughput{};
    unlisted_before.clear();
}

void set_accounting_sample_clock(std::function<timeval()> clock) {
    std::lock_guard<std::mutex> lock(clock_mutex);
    sample_clock = std::move(clock);
}

uint64_t accounting_rate(uint64_t bytes, const timeval& interval) {
    const float seconds =
        static_cast<float>(static_cast<double>(interval.tv_sec) * 1000000.0 + interval.tv_usec) /
        1000000.0f;
    if (!(seconds > 0)) return 0;
    return static_cast<uint64_t>(static_cast<double>(bytes) / seconds);
}
