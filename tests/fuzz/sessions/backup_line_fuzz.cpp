// One line of the session backup file through its reader; a line that reads
// must read back the same after the writer wrote it again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sessions/session_backup.h"

namespace {

// Rebuilds a session from what was read; a line without the kept part contributes default values.
Session session_of(const BackupEntry& e) {
    const BackupEntry::Kept kept = e.kept.value_or(BackupEntry::Kept{});
    Session s;
    s.user_name = e.user_name;
    s.address = e.address;
    s.mac = e.mac;
    s.download_rate = e.download_rate;
    s.upload_rate = e.upload_rate;
    s.device_type = e.device_type;
    s.remaining_time = e.remaining_time;
    s.download_total = kept.download_total;
    s.upload_total = kept.upload_total;
    // The quota is the remaining quota plus both totals, e.g. 100 remaining with totals 30 and 20
    // gives 150, and the reread remaining quota must still be 100.
    s.data_quota = e.remaining_quota + kept.download_total + kept.upload_total;
    s.accounting_session_id = kept.accounting_session_id;
    s.login_time = kept.login_time;
    s.time_used = kept.time_used;
    s.interim_interval = kept.interim_interval;
    return s;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::optional<BackupEntry> entry = backup_line_read(line);
    if (!entry) return 0;
    std::string written = session_backup_line(session_of(*entry));
    // The writer ends the line with exactly one newline and no other line break.
    check(!written.empty() && written.back() == '\n');
    written.pop_back();
    check(written.find('\n') == std::string::npos);
    const std::optional<BackupEntry> again = backup_line_read(written);
    // A rewritten line always carries the kept part, even when the line read had none.
    check(again.has_value() && again->kept.has_value());
    check(again->user_name == entry->user_name && again->address == entry->address &&
          again->mac == entry->mac && again->download_rate == entry->download_rate &&
          again->upload_rate == entry->upload_rate && again->device_type == entry->device_type &&
          again->remaining_time == entry->remaining_time &&
          again->remaining_quota == entry->remaining_quota);
    // Kept fields are compared only when the original line had them; otherwise the reread holds
    // defaults.
    if (entry->kept) {
        const BackupEntry::Kept& a = *again->kept;
        const BackupEntry::Kept& b = *entry->kept;
        check(a.accounting_session_id == b.accounting_session_id && a.login_time == b.login_time &&
              a.time_used == b.time_used && a.interim_interval == b.interim_interval &&
              a.download_total == b.download_total && a.upload_total == b.upload_total);
    }
    return 0;
}
