// Test binaries start without the real environment: a test that runs code
// reaching for child processes, a fork or the process exit without
// installing a RecordingEnv fails here instead of running firewall and
// system commands on the machine itself. Logging, sleeping and the clock
// stay real. A test that wants real processes installs a SystemEnv itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/system_env.h"
#include "recording_env.h"

namespace {

class RefusingEnv : public SystemEnv {
  public:
    int spawn_and_wait(const std::string& command, bool) override {
        refuse(command);
        return SPAWN_FAILED;
    }
    std::optional<std::string> read_output(const std::string& command) override {
        refuse(command);
        return std::nullopt;
    }
    std::optional<std::string> read_program_output(const std::vector<std::string>& argv,
                                                   size_t) override {
        refuse(argv.empty() ? "" : argv.front());
        return std::nullopt;
    }
    std::optional<std::string> run_with_input(const std::vector<std::string>& argv,
                                              const std::string&, size_t) override {
        refuse(argv.empty() ? "" : argv.front());
        return std::nullopt;
    }
    int run_with_input_status(const std::vector<std::string>& argv, const std::string&) override {
        refuse(argv.empty() ? "" : argv.front());
        return SPAWN_FAILED;
    }
    void run_detached(const std::string& command) override { refuse(command); }
    ForkSide fork_background() override {
        refuse("fork");
        return ForkSide::failed;
    }
    [[noreturn]] void exit_process(int status) override {
        refuse("exit " + std::to_string(status));
        throw ProcessExit{status};
    }

  private:
    static void refuse(const std::string& what) {
        ADD_FAILURE() << "no test environment installed; refused to run: " << what;
    }
};

RefusingEnv refusing_env;

[[maybe_unused]] const bool installed = [] {
    set_env(&refusing_env);
    return true;
}();

}  // namespace
