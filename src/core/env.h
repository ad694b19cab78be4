// The daemon's one seam to the outside world: child processes, the log sink,
// sleeping, forking into the background, ending the process and the clock.
// Production code reaches it through env(); tests install a recording fake
// with set_env(). Implementations must be safe to call from every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

class Env {
  public:
    virtual ~Env() = default;

    // Runs "/bin/sh -c command" and waits. Returns the raw wait status,
    // SPAWN_FAILED when no child could be started or WAIT_FAILED when it
    // could not be waited for. With silence_stderr the child's standard
    // error is closed.
    static constexpr int SPAWN_FAILED = -1;
    static constexpr int WAIT_FAILED = -2;
    virtual int spawn_and_wait(const std::string& command, bool silence_stderr) = 0;

    // Runs the command like popen() in read mode and returns everything it
    // printed on standard output; nullopt when it could not be started.
    virtual std::optional<std::string> read_output(const std::string& command) = 0;

    // Runs the program (looked up in PATH) with these arguments, without a
    // shell, and returns at most max_bytes of its standard output; nullopt
    // when it could not be started. No argument is ever read as shell text.
    virtual std::optional<std::string> read_program_output(const std::vector<std::string>& argv,
                                                           size_t max_bytes) = 0;

    // Runs the program like read_program_output, with the input written to
    // its standard input (then closed), and returns at most max_bytes of
    // what it printed on standard output; nullopt when it could not be
    // started. For batches of commands fed to one tool process.
    virtual std::optional<std::string> run_with_input(const std::vector<std::string>& argv,
                                                      const std::string& input,
                                                      size_t max_bytes) = 0;

    // Runs the program like run_with_input, its output dropped, and returns
    // its raw wait status; SPAWN_FAILED when it could not be started. For
    // batches whose success the caller must know.
    virtual int run_with_input_status(const std::vector<std::string>& argv,
                                      const std::string& input) = 0;

    // Fire-and-forget command, like the C library's system().
    virtual void run_detached(const std::string& command) = 0;

    // One syslog record at the given priority.
    virtual void log(int level, const std::string& record) = 0;

    virtual void sleep_ms(unsigned milliseconds) = 0;

    enum class ForkSide { parent, child, failed };
    virtual ForkSide fork_background() = 0;

    // Ends the process. The test environment records the status and throws
    // ProcessExit so that the code under test stops where the process would.
    [[noreturn]] virtual void exit_process(int status) = 0;

    virtual std::time_t now() = 0;

    // Milliseconds on a clock that only moves forward, whatever is done to
    // the wall clock: for durations (back-offs, idle times).
    virtual std::int64_t monotonic_ms() = 0;
};

// Thrown only by test environments from exit_process().
struct ProcessExit {
    int status;
};

Env& env();
// Installs another environment (tests); nullptr restores the real one.
void set_env(Env* replacement);
