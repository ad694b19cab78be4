#include "core/restart.h"

#include <cstdlib>
#include <mutex>

#include "core/daemon_state.h"
#include "core/env.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/runners.h"

namespace {

Guarded<RestartHooks>& installed_hooks() {
    static Guarded<RestartHooks> hooks;
    return hooks;
}

// Held by the exit under way: a second exit waits until the process ends.
std::mutex exit_mutex;

// Set on the thread that runs the exit, so that a request from inside its
// own steps (a step failing the same way again) ends the process at once
// instead of waiting for itself. Cleared when the exit unwinds (tests).
thread_local bool exiting_on_this_thread = false;

struct ExitOnThisThread {
    ExitOnThisThread() { exiting_on_this_thread = true; }
    ~ExitOnThisThread() { exiting_on_this_thread = false; }
};

// True when every answer came (or nothing was waiting).
bool wait_for_answers(const RestartHooks& s) {
    if (!s.accounting_pending) return true;
    const int64_t start = env().monotonic_ms();
    while (s.accounting_pending()) {
        if (env().monotonic_ms() - start >= RESTART_ANSWER_WAIT_MS) return false;
        env().sleep_ms(RESTART_POLL_MS);
    }
    return true;
}

}  // namespace

void install_restart_hooks(RestartHooks hooks) { installed_hooks().set(hooks); }

void request_restart(const std::string& reason, const std::string& then_run) {
    if (exiting_on_this_thread) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "Exit (%s) within the exit",
                    reason.c_str());
        env().exit_process(0);
    }
    std::lock_guard<std::mutex> exiting(exit_mutex);
    const ExitOnThisThread on_this_thread;
    const RestartHooks s = installed_hooks().get();
    DaemonState& state = daemon_state();
    if (state.hotspot_enabled == 1 && s.undo_nat) {
        s.undo_nat();
        state.hotspot_enabled = 0;
    }
    const bool answered = wait_for_answers(s);
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "Exit (%s): %s", reason.c_str(),
                answered ? "accounting answered" : "accounting answers still missing after 5 s");
    if (!then_run.empty()) run_command(then_run);
    env().exit_process(0);
    std::abort();  // exit_process never returns
}
