#include "core/restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/daemon_state.h"
#include "recording_env.h"

namespace {

// The steps of one orderly exit, in the order they ran, with the fake
// monotonic clock's time (ms since the exit began) of each.
class RestartTest : public ::testing::Test {
  protected:
    void SetUp() override { daemon_state().hotspot_enabled = 1; }
    void TearDown() override {
        install_restart_hooks({});
        daemon_state().hotspot_enabled = 0;
    }

    // Installs steps whose Accounting-Requests stay pending for pending_ms of
    // the fake clock (-1: for ever).
    void install(int64_t pending_ms) {
        RestartHooks steps;
        steps.undo_nat = [this] { note("undo_nat"); };
        steps.accounting_pending = [this, pending_ms] {
            const bool pending = pending_ms < 0 || elapsed() < pending_ms;
            note(pending ? "pending" : "answered");
            return pending;
        };
        install_restart_hooks(steps);
    }

    int exit_status() {
        start = fake.monotonic;
        try {
            request_restart("test");
        } catch (const ProcessExit& exit) {
            return exit.status;
        }
        return -1;
    }

    int64_t elapsed() const { return fake.monotonic - start; }
    void note(const std::string& step) {
        if (steps.empty() || steps.back() != step) steps.push_back(step);
        last_at = elapsed();
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    int64_t start = 0;
    int64_t last_at = 0;
    std::vector<std::string> steps;
};

TEST_F(RestartTest, UndoNatThenTheAnswersThenTheExit) {
    install(1200);
    EXPECT_EQ(0, exit_status());
    EXPECT_EQ((std::vector<std::string>{"undo_nat", "pending", "answered"}), steps);
    EXPECT_EQ(1200, last_at);
    EXPECT_EQ(0, daemon_state().hotspot_enabled.load());
    EXPECT_TRUE(fake.logged_containing("Exit (test): accounting answered"));
}

TEST_F(RestartTest, TheWaitForAnswersEndsAfterFiveSeconds) {
    install(-1);
    EXPECT_EQ(0, exit_status());
    EXPECT_EQ((std::vector<std::string>{"undo_nat", "pending"}), steps);
    EXPECT_EQ(RESTART_ANSWER_WAIT_MS, elapsed());
    EXPECT_EQ(std::vector<int>{0}, fake.exits());
    EXPECT_TRUE(fake.logged_containing("accounting answers still missing after 5 s"));
}

TEST_F(RestartTest, HotspotOffOrNothingInstalledEndsAtOnce) {
    daemon_state().hotspot_enabled = 0;
    install(0);
    EXPECT_EQ(0, exit_status());
    EXPECT_EQ(std::vector<std::string>{"answered"}, steps);

    install_restart_hooks({});
    daemon_state().hotspot_enabled = 1;
    EXPECT_EQ(0, exit_status());
    EXPECT_EQ(0, elapsed());
}

// A step that fails and asks for the exit again (a command text that cannot
// be formatted during UndoNAT) must not wait for the exit it runs in.
TEST_F(RestartTest, ARequestFromWithinTheExitEndsAtOnce) {
    RestartHooks hooks;
    hooks.undo_nat = [this] {
        note("undo_nat");
        request_restart("inner");
    };
    install_restart_hooks(hooks);
    EXPECT_EQ(0, exit_status());
    EXPECT_EQ(std::vector<std::string>{"undo_nat"}, steps);
    EXPECT_EQ(std::vector<int>{0}, fake.exits());
    EXPECT_TRUE(fake.logged_containing("Exit (inner) within the exit"));

    // The next exit on this thread takes every step again.
    steps.clear();
    install(0);
    EXPECT_EQ(0, exit_status());
    EXPECT_EQ((std::vector<std::string>{"undo_nat", "answered"}), steps);
}

}  // namespace
