// Test environment: records every command, log record, sleep and exit, and
// answers commands from a script. Install it with ScopedEnv.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/env.h"

struct ScriptedResult {
    int exit_status = 0;
    std::string output;
    bool killed_by_signal = false;
    bool cannot_start = false;
};

class RecordingEnv : public Env {
  public:
    // Answers for one exact command text. Several answers for the same text
    // are used in turn; the last one stays for later calls.
    void script(const std::string& command, ScriptedResult result);
    // Replaces every earlier answer for the command.
    void rescript(const std::string& command, ScriptedResult result);
    void script_output(const std::string& command, const std::string& output) {
        script(command, ScriptedResult{0, output});
    }
    void script_status(const std::string& command, int exit_status) {
        script(command, ScriptedResult{exit_status, ""});
    }

    // Every command in the order it was run (runners, readers, detached).
    std::vector<std::string> commands() const;
    // Log records as "level|record".
    std::vector<std::string> logs() const;
    bool logged(const std::string& record) const;
    // Whether any record holds the text (records carry source line numbers).
    bool logged_containing(const std::string& text) const;
    // What run_with_input fed to each program, as (command, input), in order.
    std::vector<std::pair<std::string, std::string>> inputs() const;
    unsigned slept_ms() const;
    std::vector<int> exits() const;
    void clear();
    // clear() and forget the scripted answers too.
    void reset();

    ForkSide fork_answer = ForkSide::child;
    std::time_t clock = 1700000000;
    // The clock no time setting steps; every recorded sleep advances it.
    std::atomic<std::int64_t> monotonic{5000000};

    int spawn_and_wait(const std::string& command, bool silence_stderr) override;
    std::optional<std::string> read_output(const std::string& command) override;
    // Recorded and scripted as the arguments shell-quoted and joined by blanks.
    std::optional<std::string> read_program_output(const std::vector<std::string>& argv,
                                                   size_t max_bytes) override;
    // Recorded like read_program_output; the input is kept for inputs().
    std::optional<std::string> run_with_input(const std::vector<std::string>& argv,
                                              const std::string& input, size_t max_bytes) override;
    // Recorded like run_with_input; answers the scripted exit status.
    int run_with_input_status(const std::vector<std::string>& argv,
                              const std::string& input) override;
    void run_detached(const std::string& command) override;
    void log(int level, const std::string& record) override;
    void sleep_ms(unsigned milliseconds) override;
    ForkSide fork_background() override;
    [[noreturn]] void exit_process(int status) override;
    std::time_t now() override;
    std::int64_t monotonic_ms() override;

  private:
    ScriptedResult answer_for(const std::string& command);

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<ScriptedResult>> script_;
    std::vector<std::string> commands_;
    std::vector<std::pair<std::string, std::string>> inputs_;
    std::vector<std::string> logs_;
    std::vector<int> exits_;
    unsigned slept_ms_ = 0;
};

// Installs an environment for its scope and puts back the one it replaced,
// so scopes nest.
class ScopedEnv {
  public:
    explicit ScopedEnv(Env& replacement) : previous_(&env()) { set_env(&replacement); }
    ~ScopedEnv() { set_env(previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    Env* previous_;
};
