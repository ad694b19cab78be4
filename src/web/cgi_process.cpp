// Starting a CGI program and exchanging data with it under its time limit.
#include "web/cgi_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "web/internal.h"

namespace {

// steady_clock, so deadlines are not moved by changes to the wall clock.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the child reports through its close-on-exec report pipe when it
// cannot run the program; a successful exec closes the pipe unwritten.
enum class Step { kChdir, kDupInput, kDupOutput, kExec };
// Written raw through the report pipe; start treats a read of exactly sizeof(Failure) bytes as a
// failure report.
struct Failure {
    Step step;
    int error;
};

// Keeps a descriptor out of 0..2, so that setting up the standard
// descriptors cannot overwrite it.
int above_standard(int fd) { return fd > 2 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// In the child: only async-signal-safe calls until exec, since other threads
// of the server may hold locks (the allocator's, the log's) at the fork.
[[noreturn]] void run_child(const char *dir, const char *file, char *const argv[],
                            char *const envp[], int input, int output, int report) {
    setpgid(0, 0);  // one group, so that the time limit reaches what it starts
    // An ignored SIGPIPE would stay ignored across execve; this gives the program the default
    // behaviour.
    signal(SIGPIPE, SIG_DFL);
    // A pipe end can land on 0..2 when those were closed in the server. Then dup2(output, 1) could
    // overwrite input before it is used.
    input = above_standard(input);
    output = above_standard(output);
    report = above_standard(report);
    // step is advanced before each call, so on failure it names the call that failed.
    Failure failure{Step::kChdir, 0};
    if (chdir(dir) == 0) {
        failure.step = Step::kDupInput;
        if (dup2(input, 0) != -1) {
            failure.step = Step::kDupOutput;
            if (dup2(output, 1) != -1 && dup2(output, 2) != -1) {
                failure.step = Step::kExec;
                execve(file, argv, envp);
            }
        }
    }
    // Reached only when chdir, a dup2 or execve failed; errno is that call's.
    failure.error = errno;
    ssize_t ignored = write(report, &failure, sizeof(failure));
    (void)ignored;
    // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent.
    _exit(1);
}

void log_failure(web_connection *conn, const Failure &f, const std::string &dir,
                 const std::vector<char *> &argv, int input, int output) {
    const char *error = strerror(f.error);
    switch (f.step) {
        case Step::kChdir:
            web_log_error(conn, "%s: chdir(%s): %s", "spawn_process", dir.c_str(), error);
            break;
        case Step::kDupInput:
            web_log_error(conn, "%s: dup2(%d, 0): %s", "spawn_process", input, error);
            break;
        case Step::kDupOutput:
            web_log_error(conn, "%s: dup2(%d, 1): %s", "spawn_process", output, error);
            break;
        case Step::kExec:
            // argv here has had its terminating null removed by start, so a size of 2 means
            // interpreter plus program.
            if (argv.size() == 2) {  // interpreter and program
                web_log_error(conn, "%s: execle(%s %s): %s", "spawn_process", argv[0], argv[1],
                              error);
            } else {
                web_log_error(conn, "%s: execle(%s): %s", "spawn_process", argv[0], error);
            }
            break;
    }
}

void close_pair(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

// The deadline is set first, so it covers the whole exchange. If any of the three pipes cannot be
// made, the ones already made are closed.
bool cgi_process::start(web_connection *conn, const std::string &dir, const std::string &file,
                        std::vector<char *> argv, char *const envp[]) {
    deadline_ms = now_ms() + conn->ctx->cgi_time_limit_ms;
    argv.push_back(nullptr);
    int in[2], out[2], report[2];
    bool piped = false;
    if (pipe2(in, O_CLOEXEC) == 0) {
        if (pipe2(out, O_CLOEXEC) == 0) {
            piped = pipe2(report, O_CLOEXEC) == 0;
            if (!piped) close_pair(out);
        }
        if (!piped) close_pair(in);
    }
    if (!piped) {
        send_http_error(conn, 500, "Internal Server Error", "Cannot create CGI pipe: %s",
                        strerror(errno));
        return false;
    }
    pid = fork();
    // run_child never returns, so what follows runs only in the server.
    if (pid == 0) run_child(dir.c_str(), file.c_str(), argv.data(), envp, in[0], out[1], report[1]);
    // errno is saved before the close calls below can change it.
    int fork_error = errno;
    int child_input = in[0], child_output = out[1];
    // Closing the child's ends here lets the server see end of output once the program and its
    // descendants close theirs. It also makes the report read end when exec succeeds.
    close(in[0]);
    close(out[1]);
    close(report[1]);
    if (pid == -1) {
        send_http_error(conn, 500, "Internal Server Error", "fork(): %s", strerror(fork_error));
        close(in[1]);
        close(out[0]);
        close(report[0]);
        return false;
    }
    // The parent makes the group too, so it exists whichever process runs first; the destructor's
    // kill(-pid) relies on it.
    setpgid(pid, pid);
    input = in[1];
    output = out[0];
    // Non-blocking server ends let write_input and read_output wait through poll, bounded by the
    // deadline.
    fcntl(input, F_SETFL, O_NONBLOCK);
    fcntl(output, F_SETFL, O_NONBLOCK);
    Failure failure;
    ssize_t n;
    // This blocks until the child writes a Failure or exec closes the pipe (read returns 0). EINTR
    // is retried.
    while ((n = read(report[0], &failure, sizeof(failure))) == -1 && errno == EINTR) {
    }
    close(report[0]);
    // A failure report still returns true: a child exists to be reaped, and its output simply
    // ends.
    if (n == static_cast<ssize_t>(sizeof(failure))) {
        argv.pop_back();
        log_failure(conn, failure, dir, argv, child_input, child_output);
    }
    return true;
}

// kill(-pid) reaches the whole group; kill(pid) reaches the program even if no group was made.
// waitpid then reaps it.
cgi_process::~cgi_process() {
    close_input();
    if (output != -1) close(output);
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Polls for the time left, clamped to INT_MAX, recomputing it after EINTR. When time runs out it
// returns false and sets timed_out; any other poll error returns false without setting it.
bool cgi_process::wait_until_ready(int fd, short events) {
    for (;;) {
        int64_t left = deadline_ms - now_ms();
        if (left <= 0) break;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
        if (n > 0) return true;
        if (n == 0) break;
        if (errno != EINTR) return false;
    }
    timed_out = true;
    return false;
}

// Partial writes advance data, EAGAIN waits for room, and EINTR retries. For example, 3000 bytes
// into a pipe that takes 2048 leaves 952 for after the wait.
bool cgi_process::write_input(const char *data, size_t len) {
    while (len > 0) {
        if (now_ms() >= deadline_ms) {
            timed_out = true;
            return false;
        }
        ssize_t n = write(input, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
        } else if (n == -1 && errno == EAGAIN) {
            if (!wait_until_ready(input, POLLOUT)) return false;
        } else if (n == -1 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void cgi_process::close_input() {
    if (input != -1) close(input);
    input = -1;
}

// Returns bytes read, or 0 at end of output, on error or at the deadline; only timed_out tells the
// deadline apart.
int cgi_process::read_output(char *buf, size_t len) {
    for (;;) {
        if (now_ms() >= deadline_ms) {
            timed_out = true;
            return 0;
        }
        ssize_t n = read(output, buf, len);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EAGAIN) {
            if (!wait_until_ready(output, POLLIN)) return 0;
        } else if (errno != EINTR) {
            return 0;
        }
    }
}
