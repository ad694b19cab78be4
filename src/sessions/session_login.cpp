/*
 * Fills client slots for logins and for sessions adopted from another access point, frees them
 * again, and hands out Acct-Session-Ids. session_login and session_adopt log unreadable rates
 * first, then take the table lock and pick a slot: by address only for a login, and by address,
 * then MAC, then any unused slot for an adoption. fill then writes every per-session field and
 * marks the slot in use. A reset clears only identity fields and can be tied to one session by its
 * accounting id, so a reset meant for an ended session does not free a newer login in the same
 * slot. The ids share one mutex-guarded record of the digits used in the current second.
 */
#include "sessions/session_login.h"

#include <sys/time.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <random>

#include "core/clock_seconds.h"
#include "core/daemon_state.h"
#include "core/env.h"
#include "core/log.h"
#include "core/rate_text.h"
#include "sessions/session_table.h"

namespace {

// The rate a session keeps, in kbit: the text's in whatever unit it came
// (a peer or an older backup file may carry "1mbit"), or speed_limit's when
// the text cannot be read, so that no client is left unshaped.
uint64_t kept_rate_kbit(const std::string& rate) {
    return rate_kbit(rate).value_or(fallback_kbit(current_speed_limit()));
}

// Rates from a peer or a file that speed_limit replaces, logged once for
// the client.
void log_unreadable_rates(const std::string& user_name, const std::string& download_rate,
                          const std::string& upload_rate) {
    // Nothing is logged when both texts read. One warning covers either or both failing, and each
    // rate is cut to 30 characters in the message.
    if (rate_kbit(download_rate) && rate_kbit(upload_rate)) return;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "Rates '%.30s'/'%.30s' of %s cannot be read: speed_limit shapes the client",
                download_rate.c_str(), upload_rate.c_str(), user_name.c_str());
}

// A login never overwrites another session: the slot is free, or holds the
// same client for a roam (its session elsewhere, not accounted here).
bool fillable(const Session& slot, const std::string& mac) {
    // A slot with in_use 0 is taken outright. Otherwise the slot must not be active and its MAC
    // must equal the new one, so an active session with the same MAC is never overwritten.
    return slot.in_use == 0 || (!session_active(slot) && slot.mac == mac);
}

// The random digits of the ids handed out in the current second, so that
// two logins in one second never share an Acct-Session-Id.
constexpr int FIRST_DIGITS = 20;
// The two-digit suffixes run from FIRST_DIGITS, 20, up to 20 + 79 = 99, with one bit of ids_taken
// for each suffix.
constexpr int DIGIT_CHOICES = 80;
// ids_second and ids_taken are read and changed only under this mutex.
std::mutex ids_mutex;
std::string ids_second;
std::bitset<DIGIT_CHOICES> ids_taken;

// Rates are kept as int32_t byte values, and a larger product is cut to INT32_MAX. For example,
// 3,000,000 kbit × 1024 = 3,072,000,000 becomes 2,147,483,647.
int32_t clamp_rate_value(uint64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void fill(Session& slot, const std::string& user_name, const std::string& authorised_address,
          const std::string& mac, const std::string& download_rate, const std::string& upload_rate,
          uint64_t download_total, uint64_t upload_total, int32_t remaining_time,
          uint64_t data_quota, const std::string& device_type) {
    // A fresh id on every fill is what lets holds() tell this session apart from the one the slot
    // held before.
    slot.accounting_session_id = session_accounting_id();
    slot.user_name = user_name;
    slot.authorised_address = authorised_address;
    slot.mac = mac;
    slot.download_delta = 0;
    slot.upload_delta = 0;
    // Base and total start equal and both deltas start at zero, so counting resumes from the
    // totals passed in.
    slot.download_total = slot.download_base = download_total;
    slot.upload_total = slot.upload_base = upload_total;
    slot.download_counter_unread = false;
    slot.upload_counter_unread = false;
    // One monotonic reading sets the accounting time, both sample times and login_monotonic, so
    // they agree. login_time alone is wall-clock time from env().
    const int64_t now = monotonic_seconds();
    slot.last_accounting_time = now;
    slot.last_upload_sample = timeval{static_cast<time_t>(now), 0};
    slot.last_download_sample = timeval{static_cast<time_t>(now), 0};
    slot.login_time = env().now();
    slot.login_monotonic = now;
    slot.idle_countdown = daemon_state().max_inactive_time;
    slot.remaining_time = remaining_time;
    slot.time_used = 0;
    // A remaining time of 0 means no time limit, which is marked by unlimited_time 1.
    slot.unlimited_time = remaining_time == 0 ? 1 : 0;
    slot.data_quota = data_quota;
    const uint64_t download = kept_rate_kbit(download_rate);
    const uint64_t upload = kept_rate_kbit(upload_rate);
    slot.download_rate = kbit_text(download);
    slot.upload_rate = kbit_text(upload);
    // With a quota the kbit rates are multiplied by 128, and without one by 1024. For example,
    // 1000 kbit gives 128000 with a quota and 1024000 without.
    if (data_quota != 0) {
        slot.no_quota = 0;
        slot.download_rate_value = clamp_rate_value(download * 128);
        slot.upload_rate_value = clamp_rate_value(upload * 128);
        // Close to the quota a client is slowed so that supervision can stop
        // it before it overshoots by much.
        uint64_t two_seconds =
            2 * (static_cast<uint64_t>(slot.download_rate_value) + slot.upload_rate_value);
        // Example: 1000 and 500 kbit give 128000 and 64000, so two_seconds is 384000. A quota of
        // 300000 is then reached, and both rates take the near-quota text and the fixed values.
        if (two_seconds >= data_quota) {
            slot.download_rate = NEAR_QUOTA_RATE;
            slot.upload_rate = NEAR_QUOTA_RATE;
            slot.download_rate_value = 524288;
            slot.upload_rate_value = 524288;
        }
    } else {
        slot.no_quota = 1;
        slot.download_rate_value = clamp_rate_value(download * 1024);
        slot.upload_rate_value = clamp_rate_value(upload * 1024);
    }
    slot.device_type = device_type;
    // in_use is set last, after every other field is written, all within the caller's lock.
    slot.in_use = 1;
}

}  // namespace

std::string session_accounting_id() {
    std::time_t now = env().now();
    tm utc{};
    gmtime_r(&now, &utc);
    char stamp[13];
    // %e pads a one-digit day with a space rather than a zero. The stamp is 12 characters, and 13
    // bytes fit it together with the terminator.
    size_t length = strftime(stamp, sizeof stamp, "%e%m%y%H%M%S", &utc);
    // strftime returns 0 when the text does not fit, which leaves an empty stamp.
    stamp[length] = '\0';
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // The generator is seeded anew on each call from the wall clock's microseconds, before the
    // lock is taken.
    std::minstd_rand generator(static_cast<unsigned>(micros));
    std::lock_guard<std::mutex> lock(ids_mutex);
    // A new second forgets the digits of the last one. Suffixes may then repeat across seconds,
    // but the stamp part of the id differs.
    if (ids_second != stamp) {
        ids_second = stamp;
        ids_taken.reset();
    }
    // The n-th choice not yet taken in this second; after 80 logins in one
    // second the digits repeat.
    if (ids_taken.all()) ids_taken.reset();
    // n picks among the choices still free; with 2 taken it ranges over 0..77.
    size_t n =
        std::uniform_int_distribution<size_t>(0, DIGIT_CHOICES - ids_taken.count() - 1)(generator);
    int choice = 0;
    // Walks the bits, skipping taken ones, and stops at the n-th free one. For example, taken {0,
    // 1} with n 0 gives choice 2 and suffix 22.
    for (;; ++choice) {
        if (ids_taken[choice]) continue;
        if (n == 0) break;
        --n;
    }
    ids_taken.set(choice);
    return std::string(stamp) + std::to_string(FIRST_DIGITS + choice);
}

// Runs inside session_locked. It only ever considers the slot of address, never another.
std::optional<SlotId> session_login_locked(SessionSlots& slots, const std::string& user_name,
                                           const std::string& address,
                                           const std::string& authorised_address,
                                           const std::string& mac, const std::string& download_rate,
                                           const std::string& upload_rate, uint64_t download_total,
                                           uint64_t upload_total, int32_t remaining_time,
                                           uint64_t data_quota, const std::string& device_type) {
    const std::optional<SlotId> slot = slots.find_by_ip(address);
    // Returns null, changing nothing, when the address has no slot or its slot holds another
    // session.
    if (!slot || !fillable(slots.at(*slot), mac)) return std::nullopt;
    fill(slots.at(*slot), user_name, authorised_address, mac, download_rate, upload_rate,
         download_total, upload_total, remaining_time, data_quota, device_type);
    return slot;
}

std::optional<SlotId> session_login(const std::string& user_name, const std::string& address,
                                    const std::string& authorised_address, const std::string& mac,
                                    const std::string& download_rate,
                                    const std::string& upload_rate, uint64_t download_total,
                                    uint64_t upload_total, int32_t remaining_time,
                                    uint64_t data_quota, const std::string& device_type) {
    // Rates are checked and logged before the lock is taken, which keeps the table lock the
    // innermost one.
    log_unreadable_rates(user_name, download_rate, upload_rate);
    std::optional<SlotId> filled;
    session_locked([&](SessionSlots& slots) {
        filled = session_login_locked(slots, user_name, address, authorised_address, mac,
                                      download_rate, upload_rate, download_total, upload_total,
                                      remaining_time, data_quota, device_type);
    });
    return filled;
}

std::optional<SlotId> session_adopt(const std::string& user_name, const std::string& address,
                                    const std::string& mac, const std::string& download_rate,
                                    const std::string& upload_rate, uint64_t download_total,
                                    uint64_t upload_total, int32_t remaining_time,
                                    uint64_t data_quota, const std::string& device_type) {
    log_unreadable_rates(user_name, download_rate, upload_rate);
    std::optional<SlotId> filled;
    session_locked([&](SessionSlots& slots) {
        std::optional<SlotId> slot = slots.find_by_ip(address);
        // copy() tests a candidate without giving a never-used slot a Session; only the chosen
        // slot is written through at().
        if (!slot || !fillable(slots.copy(*slot), mac)) slot = slots.find_by_mac(mac);
        if (!slot || !fillable(slots.copy(*slot), mac)) slot = slots.find_unused();
        if (!slot) return;
        // An adopted client is not yet authorised on this router, so its authorised address is
        // FREE_ADDRESS.
        fill(slots.at(*slot), user_name, FREE_ADDRESS, mac, download_rate, upload_rate,
             download_total, upload_total, remaining_time, data_quota, device_type);
        filled = slot;
    });
    return filled;
}

namespace {

// Only identity fields are cleared. Rate values, quota, totals and times stay until the next fill
// overwrites them.
void reset(Session& s) {
    s.in_use = 0;
    s.user_name.reset();
    s.mac = FREE_MAC;
    s.authorised_address = FREE_ADDRESS;
    s.download_rate.reset();
    s.upload_rate.reset();
    s.device_type.reset();
    s.accounting_session_id.reset();
}

bool holds(const Session& s, const std::optional<std::string>& accounting_id) {
    // A null id never matches. A later login puts a new id in the slot and a reset sets in_use to
    // 0, so either one makes a stale id fail.
    return accounting_id && s.in_use == 1 && s.accounting_session_id == accounting_id;
}

}  // namespace

void session_reset(std::optional<SlotId> slot) {
    // A null slot does nothing.
    if (slot) session_update(*slot, reset);
}

bool session_holds(std::optional<SlotId> slot, const std::optional<std::string>& accounting_id) {
    // The answer comes from a copy and can be stale once the lock is released, so
    // session_reset_if_holds checks again under the lock.
    const std::optional<Session> s = session_copy(slot);
    return s && holds(*s, accounting_id);
}

bool session_reset_if_holds(std::optional<SlotId> slot,
                            const std::optional<std::string>& accounting_id) {
    if (!slot) return false;
    bool was_held = false;
    // The check and the reset run in one locked update, so no login can refill the slot between
    // them.
    session_update(*slot, [&](Session& s) {
        was_held = holds(s, accounting_id);
        if (was_held) reset(s);
    });
    return was_held;
}
