// The maintenance thread with the controller's real set-up retry, the
// network silent: every probe waits out its time-out on the fake clock.
// The accounting pass must keep its one-second rhythm all the same.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/scontroller.h"
#include "controller/sctrl_probes.h"
#include "controller/sctrl_state.h"
#include "core/daemon_state.h"
#include "core/maintenance.h"
#include "core/settings.h"
#include "probe_commands.h"
#include "recording_env.h"

namespace {

// A wget that nobody answers costs its time-out (-T 3) on the clock.
class SilentNetworkEnv : public RecordingEnv {
  public:
    std::optional<std::string> read_output(const std::string& command) override {
        if (command.rfind("wget ", 0) == 0) {
            monotonic += 3000;
            return std::string();
        }
        return RecordingEnv::read_output(command);
    }
};

class SetupRetryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        maintenance_reset();
        sctrl_state_reset();
        sctrl_set_thread_starter([this](const std::string& name, std::function<void()> body) {
            jobs.push_back(name);
            bodies.push_back(std::move(body));
        });
        fake.script_output(WAN_IP_PROBE, "127.0.0.1\n192.0.2.2\n");
        fake.script_output("cat /proc/meminfo | grep MemTotal: | awk '{print $2}'", "65536\n");
        settings_make_current(std::make_shared<Settings>());
        set_wan_interface_name("eth1");
        daemon_state().hotspot_enabled = 1;
        daemon_state().controller_active = 1;

        a.accounting_pass = [this] { passes.push_back(fake.monotonic_ms()); };
        a.wan_has_address = [] { return sctrl_wan_ip().has_value(); };
        a.controller_setup_due = [] { return !sctrl_public_address_known(); };
        a.controller_setup = scontroller_setup_retry;
        a.uptime_path = "/nonexistent";
        ASSERT_FALSE(sctrl_public_ip()) << "the echo is silent";
        fake.clear();
    }
    void TearDown() override {
        sctrl_set_thread_starter([](const std::string&, std::function<void()>) {});
        set_wan_interface_name("");
        settings_make_current(nullptr);
        daemon_state().hotspot_enabled = 0;
        maintenance_reset();
    }
    // Ticks as the thread runs them, each followed by its one-second wait.
    void run_ticks(int count) {
        for (int i = 0; i < count; ++i) {
            maintenance_tick(a);
            fake.sleep_ms(1000);
        }
    }

    SilentNetworkEnv fake;
    ScopedEnv scoped{fake};
    MaintenanceActions a;
    std::vector<std::int64_t> passes;
    std::vector<std::string> jobs;
    std::vector<std::function<void()>> bodies;
};

TEST_F(SetupRetryTest, AccountingKeepsItsSecondWhileTheSetUpWaitsOnTheNetwork) {
    run_ticks(70);
    ASSERT_EQ(70u, passes.size());
    for (size_t i = 1; i < passes.size(); ++i) EXPECT_EQ(1000, passes[i] - passes[i - 1]) << i;
    // Launched at the first cycle's end; the second cycle finds it running.
    EXPECT_EQ((std::vector<std::string>{"setup"}), jobs);
    for (const std::string& command : fake.commands())
        EXPECT_NE(0u, command.rfind("wget ", 0)) << "no probe on the maintenance thread";

    ASSERT_EQ(1u, bodies.size());
    const std::int64_t before = fake.monotonic_ms();
    bodies[0]();
    EXPECT_GE(fake.monotonic_ms() - before, 3000 + 3000 + 2000) << "time, echo, pause";
    EXPECT_TRUE(fake.logged_containing("End scontroller_setup()"));

    run_ticks(30);
    EXPECT_EQ((std::vector<std::string>{"setup", "setup"}), jobs) << "retried once it ended";
}

}  // namespace
