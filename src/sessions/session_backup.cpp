/*
 * Saves every active session as one line of a '|'-separated text file and logs those sessions in
 * again from it after a restart. The writer formats each session with session_backup_line,
 * escaping any text field that could break the line, and replaces the file as a whole under one
 * mutex. The reader accepts the file only if it is a regular file owned by this process's user
 * that group and others cannot write. It then decodes each line into a BackupEntry, and
 * backup_entry_restore fills a slot from it under the table lock. session_backup_update writes
 * only after session_backup_keep_at has set a path, which is shared under its own mutex.
 */
#include "sessions/session_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock_seconds.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/runners.h"
#include "sessions/session_login.h"
#include "sessions/session_table.h"

namespace {

// Logs the refusal and returns nullopt, so a caller can both log and give up in one return
// statement.
std::nullopt_t refuse_backup(const std::string& path) {
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                "Backup file %s refused: not a file of root's that only root may write",
                path.c_str());
    return std::nullopt;
}

// The whole file, when it is a regular file of this process's user that
// nobody else may write: a file planted under the name in /tmp would log in
// the sessions it lists. None otherwise, and when it cannot be read.
std::optional<std::string> own_file_text(const std::string& path) {
    // O_NOFOLLOW makes a symlink in the last component fail with ELOOP instead of being followed.
    // O_NONBLOCK keeps the open of a FIFO planted under the name from blocking.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Only the symlink case (ELOOP) is logged as a refusal; a missing or unreadable file quietly
    // gives nullopt.
    if (fd < 0) return errno == ELOOP ? refuse_backup(path) : std::nullopt;
    // fstat on the open descriptor checks the same file that is then read, not whatever the name
    // points to by then.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return refuse_backup(path);
    }
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
    close(fd);
    // A read error discards the partial text rather than restoring part of the file.
    if (got < 0) return std::nullopt;
    return text;
}

// A field starting with this character is encoded. A plain field that happens to start with it is
// therefore encoded too, so it reads back unchanged.
constexpr char ENCODED_MARK = '%';
// EARLIER_FIELDS is the field count of the earlier line format, which ends at the device type;
// FIELDS is the count of the full format.
constexpr size_t EARLIER_FIELDS = 8;
constexpr size_t FIELDS = 14;

// Characters a field cannot carry as they are: the separator and control
// characters such as line breaks.
bool uncarried(unsigned char c) { return c == '|' || c < 0x20 || c == 0x7f; }

// Returns the value unchanged when no decoding is needed. Otherwise it adds the mark and
// hex-escapes the separator, control characters and the mark itself. For example, "a|b" becomes
// "%a%7Cb", and "%x" becomes "%%25x"; the empty string stays empty.
std::string field_text(const std::string& value) {
    bool plain =
        (value.empty() || value.front() != ENCODED_MARK) &&
        std::none_of(value.begin(), value.end(), [](unsigned char c) { return uncarried(c); });
    if (plain) return value;
    std::string text(1, ENCODED_MARK);
    for (unsigned char c : value) {
        if (uncarried(c) || c == ENCODED_MARK) {
            // Two uppercase hex digits, which is the only case hex_digit accepts back.
            text += format_alloc("%%%02X", c);
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Inverse of field_text: a field not starting with the mark is returned as it is. Inside an
// encoded field, each mark must be followed by two uppercase hex digits, so "%a%7Cb" gives "a|b".
// A lone or truncated escape such as "%a%7" makes the whole field, and so its line, unreadable.
std::optional<std::string> field_value(const std::string& text) {
    if (text.empty() || text.front() != ENCODED_MARK) return text;
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != ENCODED_MARK) {
            value += text[i];
            continue;
        }
        // The check needs both text[i+1] and text[i+2] to exist.
        if (i + 2 >= text.size()) return std::nullopt;
        const std::optional<int> high = hex_digit(text[i + 1]);
        const std::optional<int> low = hex_digit(text[i + 2]);
        if (!high || !low) return std::nullopt;
        value += static_cast<char>(*high * 16 + *low);
        i += 2;
    }
    return value;
}

// A whole decimal number within [low, high].
std::optional<long long> signed_number(const std::string& text, long long low, long long high) {
    // At most one leading '-' is allowed. "+5", " 5", "-" and "" are all rejected by the digit
    // check that follows.
    const size_t start = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == start || text.find_first_not_of("0123456789", start) != std::string::npos)
        return std::nullopt;
    errno = 0;
    // strtoll sets errno to ERANGE for a value outside long long, which is why errno is cleared
    // first. The range check then applies the caller's bounds: "-5" with low 0 fails.
    const long long value = strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < low || value > high) return std::nullopt;
    return value;
}

// Digits only, because strtoull would accept "-1" and wrap it to 2^64-1.
std::optional<uint64_t> unsigned_number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    return value;
}

// Precondition: fields holds all FIELDS entries. It reads indices 8 to 13, which are the
// accounting id, login time, time used, interim interval and the two totals. Any number that is
// out of range fails the whole Kept.
std::optional<BackupEntry::Kept> kept_fields(const std::vector<std::string>& fields) {
    const auto login_time = signed_number(fields[9], 0, INT64_MAX);
    const auto time_used = signed_number(fields[10], 0, INT32_MAX);
    const auto interim = signed_number(fields[11], 0, UINT16_MAX);
    const auto download = unsigned_number(fields[12]);
    const auto upload = unsigned_number(fields[13]);
    if (!login_time || !time_used || !interim || !download || !upload) return std::nullopt;
    return BackupEntry::Kept{
        fields[8], *login_time, static_cast<int32_t>(*time_used), static_cast<uint16_t>(*interim),
        *download, *upload};
}

// A function-local static, created on first use, serialises all backup writes in this process.
std::mutex& write_mutex() {
    static std::mutex instance;
    return instance;
}

// kept_path_mutex guards kept_path, which is empty until session_backup_keep_at sets it.
std::mutex kept_path_mutex;
std::string kept_path;

}  // namespace

std::string session_backup_line(const Session& session) {
    // Unsigned arithmetic wraps modulo 2^64. A quota of 1000 with totals of 300 and 200 writes
    // 500, and backup_entry_restore adds 300 + 200 back to get 1000.
    uint64_t remaining_quota = session.data_quota - session.download_total - session.upload_total;
    return format_alloc(
        "%s|%s|%s|%s|%s|%d|%llu|%s|%s|%lld|%d|%u|%llu|%llu\n",
        field_text(session.user_name.value_or("")).c_str(), field_text(session.address).c_str(),
        field_text(session.mac).c_str(), field_text(session.download_rate.value_or("")).c_str(),
        field_text(session.upload_rate.value_or("")).c_str(), session.remaining_time,
        static_cast<unsigned long long>(remaining_quota),
        field_text(session.device_type.value_or("")).c_str(),
        field_text(session.accounting_session_id.value_or("")).c_str(),
        static_cast<long long>(session.login_time), session.time_used,
        unsigned{session.interim_interval}, static_cast<unsigned long long>(session.download_total),
        static_cast<unsigned long long>(session.upload_total));
}

// Splits on every '|'; the last field runs to the end of the line because bar - start with npos
// takes the rest. Every field is decoded before its count is checked, so "" gives one field and is
// rejected. The fields are, in order: user name, address, MAC, download rate, upload rate,
// remaining time, remaining quota, device type, and then the Kept fields.
std::optional<BackupEntry> backup_line_read(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t bar = line.find('|', start);
        std::optional<std::string> value = field_value(line.substr(start, bar - start));
        if (!value) return std::nullopt;
        fields.push_back(*value);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (fields.size() != EARLIER_FIELDS && fields.size() != FIELDS) return std::nullopt;
    // The remaining time must fit int32_t, since it is cast to that below.
    const auto time = signed_number(fields[5], INT32_MIN, INT32_MAX);
    const auto quota = unsigned_number(fields[6]);
    if (!time || !quota) return std::nullopt;
    BackupEntry entry{fields[0],
                      fields[1],
                      fields[2],
                      fields[3],
                      fields[4],
                      fields[7],
                      static_cast<int32_t>(*time),
                      *quota,
                      std::nullopt};
    if (fields.size() == FIELDS) {
        // A full-format line whose kept fields do not parse is rejected outright; it is not
        // restored as an earlier-format line.
        entry.kept = kept_fields(fields);
        if (!entry.kept) return std::nullopt;
    }
    return entry;
}

std::optional<std::vector<BackupEntry>> backup_file_read(const std::string& path) {
    std::optional<std::string> text = own_file_text(path);
    if (!text) return std::nullopt;
    std::vector<BackupEntry> entries;
    std::istringstream lines(*text);
    std::string line;
    // getline strips the '\n' and also yields a last line that has none. Lines that are too long
    // or do not parse are skipped without stopping the read.
    while (std::getline(lines, line)) {
        if (line.size() > BACKUP_MAX_LINE) continue;
        if (std::optional<BackupEntry> entry = backup_line_read(line)) entries.push_back(*entry);
    }
    return entries;
}

std::optional<SlotId> backup_entry_restore(const BackupEntry& e) {
    // An earlier-format line gets zeroed totals, login time and interval from the defaulted Kept.
    const BackupEntry::Kept kept = e.kept.value_or(BackupEntry::Kept{});
    // The quota as granted: what was left of it plus what the totals used
    // (a session without one wrote 2^64 minus its totals, which gives 0).
    const uint64_t quota = e.remaining_quota + kept.download_total + kept.upload_total;
    std::optional<SlotId> slot;
    // The login and the field changes happen in one hold of the table lock, so no other thread
    // sees the slot half restored.
    session_locked([&](SessionSlots& slots) {
        slot = session_login_locked(slots, e.user_name, e.address, e.address, e.mac,
                                    e.download_rate, e.upload_rate, kept.download_total,
                                    kept.upload_total, e.remaining_time, quota, e.device_type);
        if (!slot) return;
        Session& s = slots.at(*slot);
        if (e.kept) {
            s.accounting_session_id = kept.accounting_session_id;
            s.login_time = kept.login_time;
            s.time_used = kept.time_used;
            s.interim_interval = kept.interim_interval;
            // Interim timing restarts from the moment of restore.
            s.last_interim = clock_seconds();
        }
        // Both counters are flagged unread for every restored session, earlier format included.
        s.download_counter_unread = true;
        s.upload_counter_unread = true;
    });
    return slot;
}

std::optional<int> backup_restore(const std::string& path) {
    std::optional<std::vector<BackupEntry>> entries = backup_file_read(path);
    if (!entries) return std::nullopt;
    int restored = 0;
    for (const BackupEntry& entry : *entries) {
        // The count covers only entries that got a slot, so it can be lower than the number of
        // lines read.
        if (backup_entry_restore(entry)) ++restored;
    }
    return restored;
}

bool session_backup_write(const std::string& path) {
    // The table is read under the write lock too, so that the last file
    // written holds the latest table.
    std::lock_guard<std::mutex> lock(write_mutex());
    std::string text;
    // An empty table writes an empty file, so a restart then restores nothing.
    for (const Session& session : session_active_copies()) text += session_backup_line(session);
    return file_replace_text(path, SECRET_FILE_MODE, text);
}

void session_backup_keep_at(const std::string& path) {
    std::lock_guard<std::mutex> lock(kept_path_mutex);
    kept_path = path;
}

// The path is copied under its mutex and the lock is released before the file is written, so
// setting the path never waits on file I/O.
void session_backup_update() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(kept_path_mutex);
        path = kept_path;
    }
    if (!path.empty()) session_backup_write(path);
}
