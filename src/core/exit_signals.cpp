/*
 * Moves signal handling out of signal context with a self-pipe: the handler writes the signal
 * number as one byte, and a worker thread reads the bytes and acts on each one. exit_signals_catch
 * must run first to create the pipe; without it exit_signals_watch does nothing.
 */
#include "core/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.h"
#include "core/restart.h"
#include "core/worker_threads.h"

namespace {

int signal_pipe[2] = {-1, -1};

void note_signal(int number) {
    // write may change errno while the interrupted code may be about to read it, so errno is
    // restored.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void watch(const std::function<void()>& on_hangup) {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = read(signal_pipe[0], &number, 1);
        // A read interrupted by a signal is retried; end of file or any other error ends the
        // watcher.
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        if (number == SIGHUP) {
            log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "SIGHUP: reload in place");
            on_hangup();
        } else {
            // Only SIGTERM, SIGINT and SIGHUP have this handler installed, so any byte other than
            // those two is reported as SIGINT.
            request_restart(number == SIGTERM ? "SIGTERM" : "SIGINT");
        }
    }
}

}  // namespace

void exit_signals_catch() {
    if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno,
                    "no signal pipe: SIGTERM, SIGINT and SIGHUP keep their default actions");
        return;
    }
    struct sigaction action {};
    action.sa_handler = note_signal;
    // SA_RESTART lets most interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

void exit_signals_watch(std::function<void()> on_hangup) {
    if (signal_pipe[0] < 0) return;
    start_worker([on_hangup = std::move(on_hangup)] { watch(on_hangup); });
}
