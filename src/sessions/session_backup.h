// The backup file of active sessions, so a restarted daemon keeps its clients.
#pragma once

#include <string>

#include "sessions/session.h"

inline constexpr const char* BACKUP_FILE_PATH = "/tmp/backup_users.txt";

// "%s|%s|%s|%s|%s|%d|%llu|%s\n": user name, address, MAC, download rate,
// upload rate, remaining time, remaining quota (quota minus both totals,
// modulo 2^64), device type. The caller holds the table lock or passes a copy.
std::string session_backup_line(const Session& session);

// Logs in again every session of the backup file whose line has all eight
// fields and whose address has a slot. Firewall rules are not touched.
// Returns the number of sessions restored; -1 when the file cannot be read.
int backup_restore(const std::string& path = BACKUP_FILE_PATH);
