// Clients that associated here while their session is held elsewhere: the
// rules of the slot held for them let them through before the hand-over
// logs them in here and starts the accounting. Without a hand-over (the
// master or the other access point is gone) those rules would give access
// without accounting for ever, so they stand for roam_ready_timeout seconds
// at most. Times are milliseconds of a monotonic clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sessions/session_table.h"

// The slot's rules stand for its client's association at now_ms; a wait
// already running for the slot starts again.
void roam_wait_begin(SlotId slot, const std::optional<std::string>& accounting_id, int64_t now_ms);
// Every wait that is over: the slot's rules are removed when it still holds
// that session only for a roam (the hand-over did not come). Takes the
// firewall mutex.
void roam_wait_expire(int64_t now_ms);
// Whether the slot's rules stand (or are going in) for that session's
// association here and its hand-over may still come.
bool roam_wait_running(SlotId slot, const std::optional<std::string>& accounting_id);
// No waits (tests).
void roam_wait_clear();

// roam_ready_timeout in seconds, at least 1.
int roam_ready_timeout_seconds();
