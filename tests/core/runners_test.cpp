/*
 * Tests the command runners. Some cases run real children through SystemEnv, others use a
 * RecordingEnv that records command texts, and one routes a formatting failure through the orderly
 * exit. RealProcessesEnv overrides only spawn_and_wait, so commands run as real processes while
 * log lines still go to the recording sink.
 */
#include "core/runners.h"

#include <gtest/gtest.h>

#include "core/daemon_state.h"
#include "core/restart.h"
#include "core/system_env.h"
#include "recording_env.h"

namespace {

// Real child processes, with the log sink recorded.
class RealProcessesEnv : public RecordingEnv {
  public:
    int spawn_and_wait(const std::string& command, bool silence_stderr) override {
        // Only spawning is real; output reading, logs and scripted results stay with the recording
        // base.
        return real_.spawn_and_wait(command, silence_stderr);
    }

  private:
    SystemEnv real_;
};

TEST(RunCommand, ReturnsExitStatusOfRealChild) {
    RealProcessesEnv fake;
    ScopedEnv scoped(fake);
    EXPECT_EQ(0, run_command("true"));
    // The shell's exit code comes back as is, both from run_command and from run_command_wait.
    EXPECT_EQ(3, run_command("exit 3"));
    EXPECT_EQ(3, run_command_wait("exit 3"));
    EXPECT_TRUE(fake.logs().empty());
}

TEST(RunCommand, ChildKilledBySignalReturnsOneAndLogs) {
    RealProcessesEnv fake;
    ScopedEnv scoped(fake);
    // kill -9 $$ kills the shell running the command, so there is no exit code. The runner returns
    // 1 and writes exactly one log line.
    EXPECT_EQ(1, run_command("kill -9 $$", true));
    ASSERT_EQ(1u, fake.logs().size());
    // rfind from position 0 checks that the line begins with the prefix.
    EXPECT_EQ(0u, fake.logs()[0].rfind("3|tolvarinmesh: ", 0));
    EXPECT_NE(std::string::npos, fake.logs()[0].find(": Child may have been killed."));
}

TEST(ReadOutput, ReadsWhatARealChildPrinted) {
    SystemEnv real;
    EXPECT_EQ("hi\n", real.read_output("echo hi"));
    EXPECT_EQ("", real.read_output("true"));
}

TEST(RunWithInput, FeedsARealChildAndReadsItsAnswer) {
    SystemEnv real;
    // More than a pipe holds both ways: feeding and reading must overlap.
    const std::string big(1 << 20, 'x');
    // One MiB each way is more than a pipe buffers, so cat would block unless its output is
    // drained while input is still being written.
    EXPECT_EQ(big, real.run_with_input({"cat"}, big, big.size()));
    // The last argument caps the answer, so 100 returns only the first 100 bytes of the echoed
    // input.
    EXPECT_EQ(std::string(100, 'x'), real.run_with_input({"cat"}, big, 100));
    // The input reaches wc as data, not shell text, so the semicolon and $(c) are ordinary
    // characters on three lines.
    EXPECT_EQ("3\n", real.run_with_input({"wc", "-l"}, "a\nb;reboot\n$(c)\n", 100));
    // A child that leaves without reading its input does not end the caller.
    EXPECT_EQ("", real.run_with_input({"true"}, big, 100));
}

TEST(RunWithInput, StatusTellsWhetherTheBatchWasTaken) {
    SystemEnv real;
    const std::string big(1 << 20, 'x');
    const struct {
        std::vector<std::string> argv;
        std::string input;
        // The raw wait status, so grep's exit code 1 shows as 1 << 8, which is 256.
        int status;
    } cases[] = {
        {{"cat"}, big, 0},  // its output, more than a pipe holds, is read and dropped
        {{"grep", "-q", "^COMMIT$"}, "*nat\nCOMMIT\n", 0},
        {{"grep", "-q", "^COMMIT$"}, "*nat\n", 1 << 8},
        {{"true"}, big, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, real.run_with_input_status(c.argv, c.input)) << c.argv[0];
    }
}

TEST(RunWithInput, AProgramThatCannotStartIsNoAnswer) {
    SystemEnv real;
    EXPECT_EQ(std::nullopt, real.run_with_input({"/nonexistent/tool"}, "x", 100));
    // A program that cannot be started gives no output at all, and its status is SPAWN_FAILED
    // rather than an exit code.
    EXPECT_EQ(Env::SPAWN_FAILED, real.run_with_input_status({"/nonexistent/tool"}, "x"));
}

TEST(RunCommand, CommandThatCannotStartCountsAsFailure) {
    RecordingEnv fake;
    ScopedEnv scoped(fake);
    fake.script("x", ScriptedResult{0, "", false, true});
    // A scripted failure to start counts as exit status 1.
    EXPECT_EQ(1, run_command("x"));
}

TEST(ToolRunners, PrefixToolAndRecordExactText) {
    RecordingEnv fake;
    ScopedEnv scoped(fake);
    fake.script_status("iptables -t nat -N PRE_ADMIN", 1);
    // The format arguments are filled in after the tool name, and the status scripted for that
    // exact text is returned.
    EXPECT_EQ(1, iptables_cmd("-t nat -N %s", "PRE_ADMIN"));
    EXPECT_EQ(0, tc_cmd("qdisc del dev %s root", "br-lan"));
    EXPECT_EQ(
        (std::vector<std::string>{"iptables -t nat -N PRE_ADMIN", "tc qdisc del dev br-lan root"}),
        fake.commands());
}

TEST(FormatAlloc, FormatsWithoutLimit) {
    std::string long_value(5000, 'a');
    // A 5000-character argument comes back whole.
    EXPECT_EQ("x" + long_value + "7", format_alloc("x%s%d", long_value.c_str(), 7));
}

// A command text that cannot be formatted (a wide character the C locale
// cannot write) ends the process the orderly way: the chains come down.
TEST(FormatAlloc, AFormattingFailureEndsThroughTheOrderlyExit) {
    RecordingEnv fake;
    ScopedEnv scoped(fake);
    bool undone = false;
    RestartHooks hooks;
    hooks.undo_nat = [&undone] { undone = true; };
    install_restart_hooks(hooks);
    daemon_state().hotspot_enabled = 1;
    // %ls with a non-ASCII wide character cannot be converted in the C locale. format_alloc then
    // does not return but goes through the orderly exit, whose ProcessExit reaches this test after
    // the undo_nat hook ran.
    EXPECT_THROW(format_alloc("%ls", L"\u00e9"), ProcessExit);
    // Hooks and the hotspot flag are process-wide; resetting them here keeps them from reaching
    // later tests.
    install_restart_hooks({});
    daemon_state().hotspot_enabled = 0;
    EXPECT_TRUE(undone);
    EXPECT_EQ(std::vector<int>{0}, fake.exits());
    EXPECT_TRUE(fake.logged_containing("Failed to vasprintf: %ls.  Bailing out"));
    EXPECT_TRUE(fake.logged_containing("Exit (formatting failed)"));
}

}  // namespace
