/*
 * Keeps failure records per key and two rate shares, all behind one mutex. admit looks up and
 * remembers keys, failed counts rejections and sets waits, succeeded forgets keys, and clear
 * resets everything. Keys leave the map only through expiry in remembered, sweeps in full,
 * succeeded and clear. next_forgotten_ms_ lets full skip a sweep until some key could have
 * expired.
 */
#include "portal/login_backoff.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t MILLI = 1000;

// A share holds at least one check; rate {2, 2} holds 2000 thousandths.
std::int64_t full_share(LoginRate rate) { return std::max(rate.burst, 1) * MILLI; }

}  // namespace

// Refills by elapsed milliseconds times per_second: at 2 a second, 300 ms adds 600 thousandths,
// and a check costs 1000. A clock that does not advance adds nothing, and a rate of 0 or less
// always admits.
bool LoginBackoff::Share::take(std::int64_t now_ms) {
    if (rate.per_second <= 0) return true;
    const std::int64_t most = full_share(rate);
    if (now_ms > filled_ms) {
        // Capped before the product: a long quiet spell fills the share.
        const std::int64_t gained = std::min(now_ms - filled_ms, most) * rate.per_second;
        milli_checks = std::min(most, milli_checks + gained);
        filled_ms = now_ms;
    }
    if (milli_checks < MILLI) return false;
    milli_checks -= MILLI;
    return true;
}

LoginBackoff::LoginBackoff(LoginRate fresh, LoginRate failed)
    : fresh_{fresh, full_share(fresh), 0}, failed_{failed, full_share(failed), 0} {}

LoginBackoff::Failures* LoginBackoff::remembered(const std::string& key, std::int64_t now_ms) {
    auto found = keys_.find(key);
    if (found == keys_.end()) return nullptr;
    const Failures& f = found->second;
    // A key is dropped only when REMEMBER_MS has passed since its last check and its wait is over
    // as well.
    if (now_ms - f.last_ms >= REMEMBER_MS && now_ms >= f.wait_until_ms) {
        keys_.erase(found);
        return nullptr;
    }
    return &found->second;
}

bool LoginBackoff::full(std::int64_t now_ms) {
    if (keys_.size() < KEYS_MAX) return false;
    // Sweeps only while full and once the earliest known expiry has come, erasing every expired
    // key and noting the next expiry, or the largest value when none is left.
    if (now_ms >= next_forgotten_ms_) {
        next_forgotten_ms_ = std::numeric_limits<std::int64_t>::max();
        for (auto it = keys_.begin(); it != keys_.end();) {
            const std::int64_t forgotten =
                std::max(it->second.last_ms + REMEMBER_MS, it->second.wait_until_ms);
            if (now_ms >= forgotten) {
                it = keys_.erase(it);
            } else {
                next_forgotten_ms_ = std::min(next_forgotten_ms_, forgotten);
                ++it;
            }
        }
    }
    return keys_.size() >= KEYS_MAX;
}

LoginTurn LoginBackoff::admit(const LoginKeys& keys, std::int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool failed_before = false;
    bool unknown = false;
    for (const std::string& key : keys) {
        if (const Failures* f = remembered(key, now_ms)) {
            if (now_ms < f->wait_until_ms) return LoginTurn::wait;
            failed_before = true;
        } else {
            unknown = true;
        }
    }
    if (unknown && full(now_ms)) failed_before = true;
    Share& share = failed_before ? failed_ : fresh_;
    if (!share.take(now_ms)) return LoginTurn::busy;
    // Until the client logs in, its further attempts (those it sends
    // meanwhile too) draw from the failed share.
    for (const std::string& key : keys) {
        // New keys start with a count of zero; while the table is full, none are added.
        if (!remembered(key, now_ms) && !full(now_ms)) keys_[key].last_ms = now_ms;
    }
    next_forgotten_ms_ = std::min(next_forgotten_ms_, now_ms + REMEMBER_MS);
    return LoginTurn::check;
}

void LoginBackoff::failed(const LoginKeys& keys, std::int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& key : keys) {
        Failures* f = remembered(key, now_ms);
        if (!f) {
            // A key the full table has no room for goes uncounted.
            if (full(now_ms)) continue;
            f = &keys_[key];
        }
        f->count++;
        f->last_ms = now_ms;
        // Waits start at a count of five: the fifth failure waits 1 s, the sixth 2 s, the tenth 32
        // s, and from the eleventh on the 64 s shift is capped at 60 s.
        const int beyond = f->count - FREE_FAILURES - 1;
        if (beyond >= 0) {
            // 1 s << 6 is beyond the longest wait already; no larger shift.
            f->wait_until_ms =
                now_ms + std::min(FIRST_WAIT_MS << std::min(beyond, 6), LONGEST_WAIT_MS);
        }
        next_forgotten_ms_ = std::min(next_forgotten_ms_, now_ms + REMEMBER_MS);
    }
}

void LoginBackoff::succeeded(const LoginKeys& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& key : keys) keys_.erase(key);
}

void LoginBackoff::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.clear();
    // Zero lets the next full table sweep at once.
    next_forgotten_ms_ = 0;
    fresh_ = Share{fresh_.rate, full_share(fresh_.rate), 0};
    failed_ = Share{failed_.rate, full_share(failed_.rate), 0};
}
