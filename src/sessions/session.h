// One client slot, as the session table hands it out. Slots are made once
// at start-up and never freed; the marks and the address belong to the slot
// for its whole life.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

inline constexpr const char* FREE_ADDRESS = "0.0.0.0";
inline constexpr const char* FREE_MAC = "00-00-00-00-00-00";

struct Session {
    std::optional<std::string> user_name;
    std::string address;          // fixed
    uint32_t address_number = 0;  // fixed, first octet most significant
    std::string authorised_address = FREE_ADDRESS;
    std::string mac = FREE_MAC;
    std::string download_mark;  // fixed, "%#x" from 10: POSTROUTING mark, HTB class id
    std::string upload_mark;    // fixed, "%#x" from 17000: PREROUTING mark, police flow id
    std::optional<std::string> download_rate;  // "<n>kbit"
    std::optional<std::string> upload_rate;
    int32_t remaining_time = 0;
    int32_t time_used = 0;
    uint64_t download_delta = 0;
    uint64_t upload_delta = 0;
    uint64_t download_total = 0;
    uint64_t upload_total = 0;
    uint64_t download_base = 0;
    uint64_t upload_base = 0;
    // Times of the monotonic clock (clock_seconds.h), in seconds.
    int64_t last_accounting_time = 0;
    timeval last_upload_sample{};
    timeval last_download_sample{};
    timeval upload_sample_interval{};
    timeval download_sample_interval{};
    int32_t idle_countdown = 0;
    int unlimited_time = 0;
    std::time_t login_time = 0;   // wall clock, seconds since the epoch
    int64_t login_monotonic = 0;  // monotonic seconds at the login here
    int32_t upload_rate_value = 0;
    int32_t download_rate_value = 0;
    uint64_t data_quota = 0;
    int no_quota = 0;
    std::optional<std::string> device_type;
    std::optional<std::string> accounting_session_id;
    uint16_t interim_interval = 0;
    int64_t last_interim = 0;  // clock_seconds() of the last interim update
    int in_use = 0;
    // Restored after a restart whose MARK rules were kept: their counters
    // still hold bytes that the restored quota (what was left of it)
    // already excludes. The first reading of each counter adds those bytes
    // to the quota, so that the totals go on matching the counters and the
    // quota ends when it is really used up.
    bool download_counter_unread = false;
    bool upload_counter_unread = false;
};

// In use and authorised here: only such slots have firewall rules and are accounted.
inline bool session_active(const Session& session) {
    return session.in_use == 1 && session.authorised_address != FREE_ADDRESS;
}
