// The backup file of active sessions, so a restarted daemon keeps its clients.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sessions/session.h"
#include "sessions/session_table.h"

inline constexpr const char* BACKUP_FILE_PATH = "/tmp/backup_users.txt";
// Longer lines are skipped whole: no line this daemon writes comes near it
// (the texts of a session are short), and a piece of a longer one could
// restore a session other than the one it was written from.
inline constexpr size_t BACKUP_MAX_LINE = 1023;

// One line: "%s|%s|%s|%s|%s|%d|%llu|%s|%s|%lld|%d|%u|%llu|%llu\n": user
// name, address, MAC, download rate, upload rate, remaining time, remaining
// quota (quota minus both totals, modulo 2^64), device type, then the
// accounting session id, the login time (wall clock, seconds since the
// epoch), the time used, the interim interval and the download and upload
// totals. Lines of the earlier format end after the device type and still
// restore. A text that holds "|" or a control character (a line break), or
// begins with "%", is written as "%" followed by the text with those
// characters as "%XX" (hex); every other text as it is, blanks included.
// The caller holds the table lock or passes a copy.
std::string session_backup_line(const Session& session);

struct BackupEntry {
    std::string user_name, address, mac, download_rate, upload_rate, device_type;
    int32_t remaining_time = 0;
    uint64_t remaining_quota = 0;
    // The fields after the device type; absent in a line of the earlier format.
    struct Kept {
        std::string accounting_session_id;
        int64_t login_time = 0;
        int32_t time_used = 0;
        uint16_t interim_interval = 0;
        uint64_t download_total = 0;
        uint64_t upload_total = 0;
    };
    std::optional<Kept> kept;
};

// A line without its line break: nullopt unless it has exactly eight or
// fourteen fields, each number whole and in range.
std::optional<BackupEntry> backup_line_read(const std::string& line);
// Every line of the file that reads (at most BACKUP_MAX_LINE characters);
// nullopt when the file cannot be read, or is not a regular file of this
// process's user that nobody else may write (logged).
std::optional<std::vector<BackupEntry>> backup_file_read(const std::string& path);

// Logs the entry in again in its slot, with its accounting session id,
// times, totals and interim interval when the line kept them (a line of the
// earlier format gets a new id and starts its totals at 0). Firewall rules
// are not touched: the first accounting pass takes what their counters held
// before the restart off the restored totals, the rest off the quota. Nothing
// when the address has no slot.
std::optional<SlotId> backup_entry_restore(const BackupEntry& entry);

// backup_entry_restore for every line of the file. Returns the number of
// sessions restored; nullopt when the file cannot be read.
std::optional<int> backup_restore(const std::string& path = BACKUP_FILE_PATH);

// Writes the lines of every active session to the file (through a
// temporary file renamed over it); false when it could not be written.
bool session_backup_write(const std::string& path = BACKUP_FILE_PATH);

// The daemon keeps the backup at this path from now on (start-up); until
// then, and in tests that do not ask for it, session_backup_update writes
// nothing.
void session_backup_keep_at(const std::string& path);
// session_backup_write to the kept path: after every login, hand-over and
// logout, so that a restart finds every session as it stands.
void session_backup_update();
