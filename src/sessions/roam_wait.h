// Rules that stand for a session held elsewhere, not accounted here: those
// a login at another access point made ready for a roam, and those of a
// client that associated here, which let it through before the hand-over
// logs it in here and starts the accounting. Without an association (the
// client stays where it logged in) or a hand-over (the master or the other
// access point is gone) they would give whoever has that MAC and address
// access without accounting for ever, so they stand for roam_ready_timeout
// seconds at most; the slot stays held, and an association puts them in
// again. Times are milliseconds of a monotonic clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sessions/session_table.h"

// The slot's rules stand for its client's association at now_ms; a wait
// already running for the slot starts again.
void roam_wait_begin(SlotId slot, const std::optional<std::string>& accounting_id, int64_t now_ms);
// The slot's rules were made ready at now_ms for a login elsewhere; its
// client's association here starts the wait again.
void roam_ready_begin(SlotId slot, const std::optional<std::string>& accounting_id, int64_t now_ms);
// Every wait that is over: the slot's rules are removed when it still holds
// that session only for a roam (the association or the hand-over did not
// come). Takes the firewall mutex.
void roam_wait_expire(int64_t now_ms);
// Whether the slot's rules stand (or are going in) for that session's
// association here and its hand-over may still come; rules made ready for a
// login elsewhere do not count.
bool roam_wait_running(SlotId slot, const std::optional<std::string>& accounting_id);
// No waits (tests).
void roam_wait_clear();

// roam_ready_timeout in seconds, at least 1.
int roam_ready_timeout_seconds();
