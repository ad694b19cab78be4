// The backup file of active sessions, so a restarted daemon keeps its clients.
#pragma once

#include <string>

#include "sessions/session.h"

inline constexpr const char* BACKUP_FILE_PATH = "/tmp/backup_users.txt";

// "%s|%s|%s|%s|%s|%d|%llu|%s\n": user name, address, MAC, download rate,
// upload rate, remaining time, remaining quota (quota minus both totals,
// modulo 2^64), device type. A text that holds "|" or a control character
// (a line break), or begins with "%", is written as "%" followed by the text
// with those characters as "%XX" (hex); every other text as it is, blanks
// included. The caller holds the table lock or passes a copy.
std::string session_backup_line(const Session& session);

// Logs in again every session of the backup file whose line has exactly
// eight fields and whose address has a slot. Lines longer than 255
// characters are skipped whole. Firewall rules are not touched; the first
// accounting pass adds what their counters hold to the restored quota.
// Returns the number of sessions restored; -1 when the file cannot be read.
int backup_restore(const std::string& path = BACKUP_FILE_PATH);
