/*
 * Implements the recording environment: every call that would run a program goes through
 * answer_for, which records the command text and takes the next scripted answer, and the result is
 * shaped into a wait status or output. All recorded lists and the script sit behind one mutex, so
 * the environment can be used from several threads, as the concurrent session test does. clear
 * drops what was recorded, and reset also drops the script.
 */
#include "recording_env.h"

#include <algorithm>

#include "core/str_utils.h"

void RecordingEnv::script(const std::string& command, ScriptedResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends, so answers queued for one command are handed out in order.
    script_[command].push_back(std::move(result));
}

void RecordingEnv::rescript(const std::string& command, ScriptedResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[command] = {std::move(result)};
}

// A command with no script gets a default ScriptedResult: exit status 0, empty output. The front
// answer is popped only while another waits behind it, so after scripting A then B, calls get A,
// B, B, B.
ScriptedResult RecordingEnv::answer_for(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    auto it = script_.find(command);
    if (it == script_.end() || it->second.empty()) return {};
    ScriptedResult result = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return result;
}

namespace {

// Shapes an answer like a waitpid status: the exit code sits in bits 8 to 15, so exit status 3
// becomes 0x300, and a failed start maps to SPAWN_FAILED before either other case.
int wait_status_of(const ScriptedResult& result) {
    if (result.cannot_start) return Env::SPAWN_FAILED;
    if (result.killed_by_signal) return 9;  // wait status of a SIGKILL
    return (result.exit_status & 0xff) << 8;
}

}  // namespace

int RecordingEnv::spawn_and_wait(const std::string& command, bool) {
    return wait_status_of(answer_for(command));
}

std::optional<std::string> RecordingEnv::read_output(const std::string& command) {
    ScriptedResult result = answer_for(command);
    // Output is returned even for a nonzero exit status; only a failed start yields no output.
    if (result.cannot_start) return std::nullopt;
    return result.output;
}

namespace {

// Joins the shell-quoted arguments with single blanks; tests must script this exact text for
// argv-based calls to match.
std::string command_text(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + shell_quote(arg);
    return command;
}

}  // namespace

std::optional<std::string> RecordingEnv::read_program_output(const std::vector<std::string>& argv,
                                                             size_t max_bytes) {
    std::optional<std::string> output = read_output(command_text(argv));
    // Cuts the scripted output to max_bytes, as a capped reader would.
    if (output && output->size() > max_bytes) output->resize(max_bytes);
    return output;
}

std::optional<std::string> RecordingEnv::run_with_input(const std::vector<std::string>& argv,
                                                        const std::string& input,
                                                        size_t max_bytes) {
    const std::string command = command_text(argv);
    {
        // The lock is released before read_program_output runs, because answer_for takes the same
        // non-recursive mutex again.
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_.emplace_back(command, input);
    }
    // Records the command and consumes one answer through read_program_output, so the command
    // appears once in commands().
    return read_program_output(argv, max_bytes);
}

int RecordingEnv::run_with_input_status(const std::vector<std::string>& argv,
                                        const std::string& input) {
    const std::string command = command_text(argv);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_.emplace_back(command, input);
    }
    // Uses only the exit-status side of the answer; any scripted output is ignored.
    return wait_status_of(answer_for(command));
}

// Records the command and consumes an answer, which is thrown away.
void RecordingEnv::run_detached(const std::string& command) { answer_for(command); }

void RecordingEnv::log(int level, const std::string& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back(std::to_string(level) + "|" + record);
}

void RecordingEnv::sleep_ms(unsigned milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    slept_ms_ += milliseconds;
    // Moves the monotonic clock too, so code that waits by sleeping sees time pass without really
    // sleeping.
    monotonic += milliseconds;
}

Env::ForkSide RecordingEnv::fork_background() { return fork_answer; }

void RecordingEnv::exit_process(int status) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before throwing so exits() shows the status even when the exception ends the
        // code under test.
        exits_.push_back(status);
    }
    // Throws instead of ending the process, handing control back to the test that catches
    // ProcessExit.
    throw ProcessExit{status};
}

std::time_t RecordingEnv::now() { return clock; }

std::int64_t RecordingEnv::monotonic_ms() { return monotonic; }

std::vector<std::string> RecordingEnv::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::string> RecordingEnv::logs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
}

bool RecordingEnv::logged(const std::string& record) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(logs_.begin(), logs_.end(), [&](const std::string& line) {
        // Compares the text after the first '|', so the level is ignored and the record must match
        // in full.
        return line.size() > 2 && line.substr(line.find('|') + 1) == record;
    });
}

bool RecordingEnv::logged_containing(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(logs_.begin(), logs_.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::vector<std::pair<std::string, std::string>> RecordingEnv::inputs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputs_;
}

unsigned RecordingEnv::slept_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slept_ms_;
}

std::vector<int> RecordingEnv::exits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exits_;
}

void RecordingEnv::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
    inputs_.clear();
    logs_.clear();
    exits_.clear();
    slept_ms_ = 0;
}

void RecordingEnv::reset() {
    // clear() takes the mutex itself, so the lock here is taken only after it returns.
    clear();
    std::lock_guard<std::mutex> lock(mutex_);
    script_.clear();
}
