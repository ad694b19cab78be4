/*
 * Drives scontroller_setup against a recording fake environment whose shell commands answer with
 * scripted output, then checks the log messages, the shared controller state, the names of the
 * threads it asks to start and the time it sleeps. The fixture resets the process-wide controller
 * state and AP list before each test and swaps in a thread starter that only records names, so no
 * thread body ever runs. Each test writes a group key file and passes it to sctrl_init before
 * calling setup, which must come first. A separate test checks sctrl_bench's scoring against an
 * injected clock.
 */
#include "controller/scontroller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_state.h"
#include "core/settings.h"
#include "probe_commands.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

// These texts are the keys the fake's scripted outputs are found by, so each must equal the
// controller's command character for character.
const std::string DATE = "date --set='2026-12-13 10:00:00' 2>&1";
const std::string MEMORY = "cat /proc/meminfo | grep MemTotal: | awk '{print $2}'";
const std::string WAN_PROTO = "uci -q get network.wan.proto";
const std::string KEY = std::string(64, 'a');
// Passed to every setup call as the benchmark's step count, far fewer than SCTRL_BENCH_STEPS.
constexpr long FEW_STEPS = 200000;

long count(const std::vector<std::string>& texts, const std::string& text) {
    return std::count(texts.begin(), texts.end(), text);
}

// The messages of the controller's log records, without tag and line.
std::vector<std::string> controller_messages(const RecordingEnv& fake) {
    std::vector<std::string> messages;
    for (const std::string& log : fake.logs()) {
        // The tag "Scontroller.Info: " is 18 characters long, so the search for the next ": "
        // starts after it and skips the line field that follows.
        size_t tag = log.find("Scontroller.Info: ");
        if (tag == std::string::npos) continue;
        size_t message = log.find(": ", tag + 18);
        messages.push_back(log.substr(message + 2));
    }
    return messages;
}

class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Controller state and the AP list are process-wide and outlive a setup call, as the retry
        // test relies on, so each test must start from a reset.
        sctrl_state_reset();
        sctrl_ap_list().clear();
        // Keeps only each thread's name; the body is dropped, so tests see which threads setup
        // wants without any running.
        sctrl_set_thread_starter(
            [this](const std::string& name, std::function<void()>) { threads.push_back(name); });
        // Two CPU columns in the header make setup count 2 CPUs.
        fake.script_output("cat /proc/interrupts", "           CPU0       CPU1\n  0: 1 2\n");
        fake.script_output(UTC_TIME_PROBE, "2026-12-13 10:00:00\n");
        fake.script_output(DATE, "Sun Dec 13 10:00:00 UTC 2026\n");
        fake.script_output(MEMORY, "131072\n");
        // Loopback and the LAN address come first and are passed over, so the third address
        // becomes the WAN IP.
        fake.script_output(WAN_IP_PROBE, "127.0.0.1\n10.200.0.1\n192.0.2.2\n");
        fake.script_output(WAN_PREFIX_PROBE, "24\n");
        fake.script_output(PUBLIC_IP_PROBE, "198.51.100.77\n");
        fake.script_output(WAN_PROTO, "dhcp\n");
        group(1);
    }
    void TearDown() override {
        sctrl_set_thread_starter([](const std::string&, std::function<void()>) {});
        // Clearing the current settings keeps this test's group setting from reaching the next
        // test.
        settings_make_current(nullptr);
        sctrl_state_reset();
    }
    void group(int master_slave) {
        auto settings = std::make_shared<Settings>();
        settings->master_slave = master_slave;
        settings_make_current(settings);
    }
    // The default mode 0600 lets setup enable the controller; the table below shows that 0644
    // makes it disable itself.
    void init_with_key(const std::string& content, mode_t mode = 0600) {
        std::string path = dir.write("group.key", content);
        chmod(path.c_str(), mode);
        ASSERT_TRUE(sctrl_init(path));
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    std::vector<std::string> threads;
};

TEST_F(SetupTest, LogsEveryStepInOrder) {
    init_with_key(KEY);
    // Set to -1 first, so the checks below prove setup wrote enabled itself.
    sctrl_state().enabled = -1;
    const double points = scontroller_setup(FEW_STEPS);
    EXPECT_EQ(1, sctrl_state().enabled);
    EXPECT_EQ(2, sctrl_state().cpu_count);

    std::vector<std::string> messages = controller_messages(fake);
    // Twelve messages: two about the time, memory, CPU count, bench and points, then the six
    // network lines.
    ASSERT_EQ(12u, messages.size());
    EXPECT_EQ("UTC TIME: Sun Dec 13 10:00:00 UTC 2026", messages[0]);
    EXPECT_EQ("Successful set UTC Time", messages[1]);
    // 131072 kB divided by 1024 is 128 MB.
    EXPECT_EQ("RAM MEM: 128.000000 MB", messages[2]);
    EXPECT_EQ("CPU_COUNT: 2", messages[3]);
    const double bench = std::stod(messages[4].substr(std::string("CPU BENCH: ").size()));
    EXPECT_GT(bench, 0.0);
    ASSERT_EQ(0u, messages[5].rfind("BENCH POINTS: ", 0));
    const double logged_points =
        std::stod(messages[5].substr(std::string("BENCH POINTS: ").size()));
    // Points are a quarter of the bench plus the RAM in MB: a bench of 10 would give 2.5 + 128 =
    // 130.5, both in the log and as setup's result.
    EXPECT_NEAR(bench * 0.25 + 128.0, logged_points, 1e-5);
    EXPECT_NEAR(bench * 0.25 + 128.0, points, 1e-3);
    const std::vector<std::string> rest(messages.begin() + 6, messages.end());
    EXPECT_EQ((std::vector<std::string>{
                  "WAN NETMASK: 24",
                  "WAN IP: 192.0.2.2",
                  "PUBLIC IP: 198.51.100.77",
                  "IS PUBLIC NET: 0",
                  "IN TEST ADDRESS: 198.51.100.23:4445",
                  "OUT TEST ADDRESS: 198.51.100.23:4445",
              }),
              rest);
    EXPECT_EQ((std::vector<std::string>{"scanner", "server", "uplink"}), threads);
    // Setup must have waited at least 20 s by the fake's clock.
    EXPECT_GE(fake.slept_ms(), 20000u);
    EXPECT_EQ("192.0.2.2", sctrl_own_wan_ip());
    EXPECT_EQ("198.51.100.77", sctrl_public_address());
}

// Each row changes one input of the first: a /23 WAN drops the scanner, 51200 kB (exactly 50 MB),
// no group, a public WAN or PPPoE leave only the uplink, and a missing key or one readable by
// others disables setup with no thread at all.
TEST_F(SetupTest, ThreadsFollowTheNetworkTheMemoryAndTheKey) {
    struct Case {
        const char* name;
        int master_slave;
        std::string key;
        const char* memory_kb;
        const char* prefix;
        const char* proto;
        const char* public_ip;
        int enabled;
        std::vector<std::string> threads;
    };
    const Case cases[] = {
        {"group member",
         1,
         KEY,
         "131072",
         "24",
         "dhcp",
         "198.51.100.77",
         1,
         {"scanner", "server", "uplink"}},
        {"wide WAN subnet: no sweep",
         1,
         KEY,
         "131072",
         "23",
         "static",
         "198.51.100.77",
         1,
         {"server", "uplink"}},
        {"50 MB exactly", 1, KEY, "51200", "24", "dhcp", "198.51.100.77", 1, {"uplink"}},
        {"no group", 0, KEY, "131072", "24", "dhcp", "198.51.100.77", 0, {"uplink"}},
        {"public WAN", 1, KEY, "131072", "24", "dhcp", "192.0.2.2", 1, {"uplink"}},
        {"PPPoE", 1, KEY, "131072", "24", "pppoe", "198.51.100.77", 1, {"uplink"}},
        {"no key", 1, "", "131072", "24", "dhcp", "198.51.100.77", 0, {}},
        {"key readable by others", 1, "0644", "131072", "24", "dhcp", "198.51.100.77", 0, {}},
    };
    // SetUp runs once for the whole table, so each row resets the state, clears the names and
    // reinstalls the starter itself.
    for (const Case& c : cases) {
        sctrl_state_reset();
        threads.clear();
        sctrl_set_thread_starter(
            [this](const std::string& name, std::function<void()>) { threads.push_back(name); });
        group(c.master_slave);
        fake.rescript(MEMORY, ScriptedResult{0, std::string(c.memory_kb) + "\n"});
        fake.rescript(WAN_PREFIX_PROBE, ScriptedResult{0, std::string(c.prefix) + "\n"});
        fake.rescript(WAN_PROTO, ScriptedResult{0, std::string(c.proto) + "\n"});
        fake.rescript(PUBLIC_IP_PROBE, ScriptedResult{0, std::string(c.public_ip) + "\n"});
        // "0644" in the key column is a marker: the real key is written with mode 0644.
        if (c.key == "0644") {
            init_with_key(KEY, 0644);
        } else if (c.key.empty()) {
            // sctrl_init still succeeds with a missing key file; it is setup that then stays
            // disabled.
            ASSERT_TRUE(sctrl_init(dir.file("absent.key")));
        } else {
            init_with_key(c.key);
        }
        sctrl_state().enabled = -1;
        scontroller_setup(FEW_STEPS);
        EXPECT_EQ(c.enabled, sctrl_state().enabled) << c.name;
        EXPECT_EQ(c.threads, threads) << c.name;
    }
}

TEST_F(SetupTest, WithoutPublicAddressNothingStartsAndTheNextCallFinishes) {
    init_with_key(KEY);
    // An exit status of 1 makes the public IP probe fail, so setup stops before starting any
    // thread.
    fake.rescript(PUBLIC_IP_PROBE, ScriptedResult{1, ""});
    scontroller_setup(FEW_STEPS);
    EXPECT_EQ("PUBLIC IP UNAVAILABLE, TRY AGAIN", controller_messages(fake).back());
    EXPECT_TRUE(threads.empty());

    fake.rescript(PUBLIC_IP_PROBE, ScriptedResult{0, "198.51.100.77\n"});
    scontroller_setup(FEW_STEPS);
    // The second successful call must find its threads already started and add no names.
    scontroller_setup(FEW_STEPS);  // a later call starts nothing twice
    EXPECT_EQ((std::vector<std::string>{"scanner", "server", "uplink"}), threads);
}

// The benchmark's points and the system time hold for the process: a
// set-up retried every 33 s neither measures again nor runs `date --set`
// again once it has succeeded.
TEST_F(SetupTest, ARetriedSetUpMeasuresAndSetsTheTimeOnlyOnce) {
    // The first call fails both the time probe and the public IP probe, leaving the time unset and
    // the threads unstarted.
    init_with_key(KEY);
    fake.rescript(PUBLIC_IP_PROBE, ScriptedResult{1, ""});
    fake.rescript(UTC_TIME_PROBE, ScriptedResult{1, ""});
    const double first = scontroller_setup(FEW_STEPS);
    fake.rescript(UTC_TIME_PROBE, ScriptedResult{0, "2026-12-13 10:00:00\n"});
    // Clearing the recorded commands and logs makes the counts below cover only the next call.
    fake.clear();
    // Same points as the first call, and no CPU BENCH line: the benchmark is not run again.
    EXPECT_EQ(first, scontroller_setup(FEW_STEPS));
    EXPECT_EQ(1, count(fake.commands(), DATE)) << "the time was not set yet: tried again";
    EXPECT_FALSE(fake.logged_containing("CPU BENCH"));

    fake.clear();
    fake.rescript(PUBLIC_IP_PROBE, ScriptedResult{0, "198.51.100.77\n"});
    // The time was set on the second call, so the third runs neither the time probe nor date; only
    // the thread start remains.
    EXPECT_EQ(first, scontroller_setup(FEW_STEPS));
    EXPECT_EQ(0, count(fake.commands(), DATE));
    EXPECT_EQ(0, count(fake.commands(), UTC_TIME_PROBE));
    EXPECT_FALSE(fake.logged_containing("CPU BENCH"));
    EXPECT_EQ((std::vector<std::string>{"scanner", "server", "uplink"}), threads);
}

TEST_F(SetupTest, NoWanAddressIsSaid) {
    init_with_key(KEY);
    // Only loopback and the LAN address remain, so no WAN IP is found and setup goes on to the
    // public IP failure.
    fake.rescript(WAN_IP_PROBE, ScriptedResult{0, "127.0.0.1\n10.200.0.1\n"});
    scontroller_setup(FEW_STEPS);
    std::vector<std::string> messages = controller_messages(fake);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ("WAN IP UNAVAILABLE", messages[messages.size() - 2]);
    EXPECT_EQ("PUBLIC IP UNAVAILABLE, TRY AGAIN", messages.back());
}

// Every run takes 0.1 s by this clock: a run scores 0.6 / 0.1 = 6 for the
// full step count, 0.006 for a thousandth of it, and the benchmark is 100
// times the mean run score.
TEST(BenchmarkTest, ScoresFromTheRunTimesAndStartsAfreshEachTime) {
    double now = 0.0;
    // Each reading moves the clock 0.1 s on, so every timed run lasts 0.1 s however much work it
    // does.
    auto tenth_per_call = [&now] { return now += 0.1; };
    for (int cpus : {1, 2, 3}) {
        const double first = sctrl_bench(cpus, SCTRL_BENCH_STEPS / 1000, tenth_per_call);
        const double second = sctrl_bench(cpus, SCTRL_BENCH_STEPS / 1000, tenth_per_call);
        // One, two and three CPUs all score 0.6, as the clock gives every run the same time.
        EXPECT_NEAR(0.6, first, 1e-9) << cpus;
        // A second call scores the same as the first, so nothing carries over between calls.
        EXPECT_NEAR(first, second, 1e-9) << cpus;
    }
    // With the real clock only a positive score can be checked.
    EXPECT_GT(sctrl_bench(2, SCTRL_BENCH_STEPS / 100), 0.0);  // the real clock
}

}  // namespace
