// The real environment: fork + /bin/sh, popen, syslog, real sleeps and exit.
#pragma once

#include "core/env.h"

// Each override goes straight to the system. spawn_and_wait forks and execs /bin/sh -c, returning
// the raw wait status. The argv runners pass input and output through pipes, with stderr sent to
// /dev/null. exit_process flushes stdio and calls _exit.
class SystemEnv : public Env {
  public:
    int spawn_and_wait(const std::string& command, bool silence_stderr) override;
    std::optional<std::string> read_output(const std::string& command) override;
    std::optional<std::string> read_program_output(const std::vector<std::string>& argv,
                                                   size_t max_bytes) override;
    std::optional<std::string> run_with_input(const std::vector<std::string>& argv,
                                              const std::string& input, size_t max_bytes) override;
    // Returns SPAWN_FAILED when the program could not start, otherwise its wait status; its output
    // is read and dropped.
    int run_with_input_status(const std::vector<std::string>& argv,
                              const std::string& input) override;
    void run_detached(const std::string& command) override;
    void log(int level, const std::string& record) override;
    void sleep_ms(unsigned milliseconds) override;
    ForkSide fork_background() override;
    [[noreturn]] void exit_process(int status) override;
    std::time_t now() override;
    std::int64_t monotonic_ms() override;
};
