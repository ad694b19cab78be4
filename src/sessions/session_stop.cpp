/*
 * Brings a session's totals and time up to the moment of its Stop. total_at_stop adds a fresh
 * counter read to the base, allowing for a restored session whose first read is still pending, and
 * keeps the larger of that and the reported total. session_at_stop then runs time on from the last
 * accounting time.
 */
#include "sessions/session_stop.h"

#include <algorithm>
#include <climits>

#include "core/clock_seconds.h"

namespace {

// A restored session's first read takes the bytes its kept rules counted
// before the restart off its base, as the pass does.
uint64_t total_at_stop(uint64_t reported, std::optional<uint64_t> counter, uint64_t base,
                       bool unread) {
    if (!counter) return reported;
    // Example: base 5000 and counter 1200 give 1200 + 3800 = 5000 when unread, and 6200 when read.
    // min keeps a counter larger than the base from wrapping the unsigned subtraction.
    const uint64_t counted_base = unread ? base - std::min(*counter, base) : base;
    return std::max(reported, *counter + counted_base);
}

}  // namespace

Session session_counted(Session s, std::optional<uint64_t> download_counter,
                        std::optional<uint64_t> upload_counter) {
    s.download_total = total_at_stop(s.download_total, download_counter, s.download_base,
                                     s.download_counter_unread);
    s.upload_total =
        total_at_stop(s.upload_total, upload_counter, s.upload_base, s.upload_counter_unread);
    return s;
}

Session session_at_stop(Session s, std::optional<uint64_t> download_counter,
                        std::optional<uint64_t> upload_counter) {
    s = session_counted(s, download_counter, upload_counter);
    const int64_t now = monotonic_seconds();
    // Elapsed time is held at 0 or more, and to what time_used can still gain without passing
    // INT32_MAX. For example, last accounting 100 and now 130 add 30.
    const int32_t elapsed = static_cast<int32_t>(
        std::clamp<int64_t>(now - s.last_accounting_time, 0, INT32_MAX - std::max(s.time_used, 0)));
    s.time_used += elapsed;
    if (s.unlimited_time == 0) s.remaining_time -= elapsed;
    s.last_accounting_time = now;
    return s;
}
