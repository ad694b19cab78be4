#include "core/system_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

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
    if (argv.empty()) return std::nullopt;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string output;
    char chunk[4096];
    while (output.size() < max_bytes) {
        const ssize_t n = read(out[0], chunk, std::min(sizeof chunk, max_bytes - output.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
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

namespace {
SystemEnv system_env;
std::atomic<Env*> current_env{&system_env};
}  // namespace

Env& env() { return *current_env.load(std::memory_order_acquire); }

void set_env(Env* replacement) {
    current_env.store(replacement ? replacement : &system_env, std::memory_order_release);
}
