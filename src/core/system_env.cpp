#include "core/system_env.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace {

struct PipeCloser {
    void operator()(FILE* stream) const { pclose(stream); }
};

// Child side of spawn_and_wait: only async-signal-safe calls after fork.
[[noreturn]] void exec_shell(const std::string& command, bool silence_stderr) {
    if (silence_stderr) close(STDERR_FILENO);
    execl("/bin/sh", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    const char* reason = strerror(errno);
    if (!silence_stderr) {
        ssize_t ignored = write(STDERR_FILENO, reason, strlen(reason));
        (void)ignored;
    }
    _exit(1);
}

}  // namespace

int SystemEnv::spawn_and_wait(const std::string& command, bool silence_stderr) {
    pid_t pid = fork();
    if (pid < 0) return SPAWN_FAILED;
    if (pid == 0) exec_shell(command, silence_stderr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return WAIT_FAILED;
    }
    return status;
}

std::optional<std::string> SystemEnv::read_output(const std::string& command) {
    // "e": commands run from other threads meanwhile do not inherit the pipe.
    std::unique_ptr<FILE, PipeCloser> stream(popen(command.c_str(), "re"));
    if (!stream) return std::nullopt;
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stream.get())) > 0) output.append(chunk, n);
    return output;
}

std::optional<std::string> SystemEnv::read_program_output(const std::vector<std::string>& argv,
                                                          size_t max_bytes) {
    return run_with_input(argv, "", max_bytes);
}

namespace {

// A pipe's end, closed once.
struct PipeEnd {
    int fd = -1;
    void close_now() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~PipeEnd() { close_now(); }
};

// Writing to a child that has already exited must not end the daemon with
// SIGPIPE: the signal is blocked in this thread while the input goes out and
// a SIGPIPE raised by these writes is taken back.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigemptyset(&pipe_signal_);
        sigaddset(&pipe_signal_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
    }
    ~SigpipeBlocked() {
        if (raised_ && !was_pending_) {
            const timespec no_wait{0, 0};
            while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    void note_broken_pipe() { raised_ = true; }

  private:
    sigset_t pipe_signal_;
    sigset_t previous_;
    bool was_pending_ = false;
    bool raised_ = false;
};

// Feeds the input and collects the output at the same time, so that a child
// printing much before it has read everything cannot block on a full pipe.
std::string exchange(PipeEnd& to_child, PipeEnd& from_child, const std::string& input,
                     size_t max_bytes) {
    SigpipeBlocked sigpipe;
    std::string output;
    size_t written = 0;
    if (input.empty()) to_child.close_now();
    while (to_child.fd >= 0 || from_child.fd >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        if (from_child.fd >= 0) fds[count++] = pollfd{from_child.fd, POLLIN, 0};
        if (to_child.fd >= 0) fds[count++] = pollfd{to_child.fd, POLLOUT, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == from_child.fd) {
                // Output beyond max_bytes is read and dropped: the child
                // must not die of a closed pipe half-way through its batch.
                char chunk[4096];
                const ssize_t n = read(from_child.fd, chunk, sizeof chunk);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    from_child.close_now();
                    continue;
                }
                const size_t room = max_bytes - output.size();
                output.append(chunk, std::min(room, static_cast<size_t>(n)));
            } else {
                const ssize_t n =
                    write(to_child.fd, input.data() + written, input.size() - written);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n < 0 && errno == EPIPE) sigpipe.note_broken_pipe();
                if (n > 0) written += static_cast<size_t>(n);
                if (n <= 0 || written == input.size()) to_child.close_now();
            }
        }
    }
    return output;
}

// Runs the program with the input and collects at most max_bytes of its
// output; the wait status goes to *status. nullopt when it could not start.
std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::string& input, size_t max_bytes, int* status) {
    if (argv.empty()) return std::nullopt;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    PipeEnd child_stdin{in[0]}, to_child{in[1]};
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    PipeEnd from_child{out[0]}, child_stdout{out[1]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_stdin.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_stdout.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    child_stdin.close_now();
    child_stdout.close_now();
    if (failed != 0) return std::nullopt;
    fcntl(to_child.fd, F_SETFL, fcntl(to_child.fd, F_GETFL) | O_NONBLOCK);
    std::string output = exchange(to_child, from_child, input, max_bytes);
    to_child.close_now();
    from_child.close_now();
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            *status = Env::WAIT_FAILED;
            break;
        }
    }
    return output;
}

}  // namespace

std::optional<std::string> SystemEnv::run_with_input(const std::vector<std::string>& argv,
                                                     const std::string& input, size_t max_bytes) {
    int status;
    return run_program(argv, input, max_bytes, &status);
}

int SystemEnv::run_with_input_status(const std::vector<std::string>& argv,
                                     const std::string& input) {
    int status;
    if (!run_program(argv, input, 0, &status)) return SPAWN_FAILED;
    return status;
}

void SystemEnv::run_detached(const std::string& command) {
    int ignored = system(command.c_str());
    (void)ignored;
}

void SystemEnv::log(int level, const std::string& record) { syslog(level, "%s", record.c_str()); }

void SystemEnv::sleep_ms(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Env::ForkSide SystemEnv::fork_background() {
    pid_t pid = fork();
    if (pid < 0) return ForkSide::failed;
    return pid == 0 ? ForkSide::child : ForkSide::parent;
}

// Worker threads may still be running: end without static destructors (a
// joinable thread's destructor would abort the process, and a running worker
// must not see the session table destroyed under it). Syslog records are
// already sent; only stdio needs flushing.
void SystemEnv::exit_process(int status) {
    fflush(nullptr);
    _exit(status);
}

std::time_t SystemEnv::now() { return std::time(nullptr); }

std::int64_t SystemEnv::monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

namespace {
SystemEnv system_env;
std::atomic<Env*> current_env{&system_env};
}  // namespace

Env& env() { return *current_env.load(std::memory_order_acquire); }

void set_env(Env* replacement) {
    current_env.store(replacement ? replacement : &system_env, std::memory_order_release);
}
