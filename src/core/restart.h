// The daemon's orderly exits. Every exit that the service manager follows
// with a plain start (a WAN address change, an automatic or requested
// update, a new certificate that could not be reloaded in place, a LAN
// size change, a walled-garden file that can no longer be read, a command
// text that cannot be formatted, SIGTERM and SIGINT) goes through
// request_restart, so that no client keeps access without a session,
// nothing is forwarded from the LAN until the next run's captive chains
// stand, and the Stop of every session ended on the way
// reaches the RADIUS server when it answers. The only other ends are start-up's
// defined fatal exits (startup.h, startup_files.h), the parent's exit after
// forking into the background, and children that fail to exec.
#pragma once

#include <functional>
#include <string>

struct RestartHooks {
    // Ends every session (Accounting Stop, rules) and takes the captive
    // chains down; the LAN stays closed until the next run's chains stand.
    std::function<void()> undo_nat;
    // Accounting-Requests are still queued: sent (and resent on their
    // schedule) and neither answered nor given up yet.
    std::function<bool()> accounting_pending;
};

// The longest wait for the answers to the Stops, and how often it looks.
inline constexpr int RESTART_ANSWER_WAIT_MS = 5000;
inline constexpr unsigned RESTART_POLL_MS = 50;

// Installed once start-up has taken the router over; until then
// request_restart has nothing to undo and only ends the process. Kept by
// value under a lock; each exit takes a copy (the daemon's one way of wiring
// hooks, see tolvarinmesh.cpp).
void install_restart_hooks(RestartHooks hooks);

// Runs UndoNAT while the hotspot is enabled (the hotspot flag is then off,
// the LAN closed), waits
// until the queued Accounting-Requests are answered or given up, at most
// RESTART_ANSWER_WAIT_MS, logs the reason and how the wait ended, runs
// then_run (a shell command) when given, and ends the process with status
// 0. A second call while one runs waits for that one to end the process; a
// call from within the exit's own steps logs "Exit (REASON) within the exit"
// and ends the process at once.
[[noreturn]] void request_restart(const std::string& reason, const std::string& then_run = "");
