// The accounting pass, run every second by the maintenance thread while the
// hotspot is enabled: the clients' byte counters, one listing of the
// firewall backend, become the sessions' totals; sessions whose time, quota
// or idle allowance is used up end with an Accounting Stop; a session whose
// counting rules are gone gets them back;
// interim updates go out when due; a session close to its quota is slowed
// once; every tenth pass writes the backup file.
#pragma once

#include <sys/time.h>

#include <functional>
#include <string>

#include "sessions/session_backup.h"

inline constexpr int32_t THROTTLE_RATE_VALUE = 524288;

// interim 1: send the interim updates that are due.
void accounting_pass(int interim, const std::string& backup_path = BACKUP_FILE_PATH);

// Back to the start: the backup pass counter, the throughput figures and the
// sessions the last listings missed.
void accounting_reset();
// The clock of the counter samples; tests set their own (empty: the
// environment's monotonic clock).
void set_accounting_sample_clock(std::function<timeval()> clock);

// Bytes per second over an interval; 0 for an interval that is not positive.
uint64_t accounting_rate(uint64_t bytes, const timeval& interval);
