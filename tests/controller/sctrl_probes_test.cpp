/*
 * Tests the controller's system probes: WAN and public address, clock setting, subnet sweep, ARP
 * hosts, memory, load and name lookup. Each probe runs commands through RecordingEnv, which
 * returns a scripted status and output, or CANNOT_START for a command that could not run.
 * fake.commands() records exactly what ran, so the tests can check how outside text is quoted
 * before it reaches the shell. The dotted-quad parser, subnet test and host sort are checked
 * directly, without scripted commands.
 */
#include "controller/sctrl_probes.h"

#include <gtest/gtest.h>

#include "probe_commands.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

// Status 0, no output, last flag set: a command that could not be started.
const ScriptedResult CANNOT_START{0, "", false, true};

class ProbesTest : public ::testing::Test {
  protected:
    bool logged(const std::string& text) { return fake.logged_containing(text); }
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
};

TEST_F(ProbesTest, WanAddressIsNeitherLoopbackNorTheGateway) {
    const std::pair<ScriptedResult, std::optional<std::string>> cases[] = {
        {{0, "127.0.0.1\n10.200.0.1\n"}, std::nullopt},
        {{0, "127.0.0.1\n10.200.0.1\n192.0.2.2\n198.51.100.1\n"}, "192.0.2.2"},
        {{0, ""}, std::nullopt},
        {CANNOT_START, std::nullopt},
    };
    for (const auto& [answer, address] : cases) {
        // Swaps the answer so one fixture walks every case.
        fake.rescript(WAN_IP_PROBE, answer);
        EXPECT_EQ(address, sctrl_wan_ip()) << answer.output;
    }
}

TEST_F(ProbesTest, PublicAddressFromTheEchoService) {
    fake.script_output(PUBLIC_IP_PROBE, "198.51.100.77\n");
    EXPECT_EQ("198.51.100.77", sctrl_public_ip());
    EXPECT_TRUE(sctrl_public_address_known());
    // A nonzero status means no address and the address counts as unknown.
    fake.rescript(PUBLIC_IP_PROBE, ScriptedResult{4, ""});
    EXPECT_EQ(std::nullopt, sctrl_public_ip());
    EXPECT_FALSE(sctrl_public_address_known());
    fake.rescript(PUBLIC_IP_PROBE, ScriptedResult{0, std::string(50, '9')});
    // 50 digits come back cut to 31.
    EXPECT_EQ(std::string(31, '9'), sctrl_public_ip());
}

TEST_F(ProbesTest, TimeTextReachesDateAsOneQuotedWord) {
    struct Case {
        ScriptedResult service;
        std::string date_command;  // "" when date must not run
        ScriptedResult date;
        bool set;
        std::string log;
    };
    // The service text is wrapped in single quotes, so double quotes and semicolons stay literal.
    // A single quote closes, escapes and reopens as '\'' so $(reboot) is not expanded. 2>&1 puts
    // date's errors in the output that gets logged. The cases cover date succeeding, rejecting the
    // text, printing nothing, failing to start, and the service failing or not starting, in which
    // case date never runs.
    const Case cases[] = {
        {{0, "2026-12-13 06:00:00\n"},
         "date --set='2026-12-13 06:00:00' 2>&1",
         {0, "Sun Dec 13 06:00:00 UTC 2026\n"},
         true,
         "UTC TIME: Sun Dec 13 06:00:00 UTC 2026"},
        {{0, "\"; reboot; echo \"\n"},
         "date --set='\"; reboot; echo \"' 2>&1",
         {1, "date: invalid date '\"; reboot; echo \"'\n"},
         false,
         "Set Date Fail: date: invalid"},
        {{0, "x'$(reboot)'\n"},
         "date --set='x'\\''$(reboot)'\\''' 2>&1",
         {1, "date: invalid date\n"},
         false,
         "Set Date Fail"},
        {{0, "2026-12-13 06:00:00\n"},
         "date --set='2026-12-13 06:00:00' 2>&1",
         {0, "\n"},
         false,
         "Can't read UTC TIME buffer 2"},
        {{0, "2026-12-13 06:00:00\n"},
         "date --set='2026-12-13 06:00:00' 2>&1",
         CANNOT_START,
         false,
         "Can't read UTC TIME buffer 3"},
        {{4, ""}, "", {}, false, "Can't read UTC TIME buffer"},
        {CANNOT_START, "", {}, false, "Can't open UTC TIME link"},
    };
    for (const Case& c : cases) {
        // Clears scripts, logs and the command record so each case stands alone.
        fake.reset();
        fake.script(UTC_TIME_PROBE, c.service);
        if (!c.date_command.empty()) fake.script(c.date_command, c.date);
        EXPECT_EQ(c.set, sctrl_set_utc_time()) << c.service.output;
        EXPECT_TRUE(logged(c.log)) << c.log;
        std::vector<std::string> expected{UTC_TIME_PROBE};
        if (!c.date_command.empty()) expected.push_back(c.date_command);
        // The exact list proves nothing beyond the probe and the expected date command ran.
        EXPECT_EQ(expected, fake.commands());
        if (c.date_command.empty()) {
            EXPECT_TRUE(logged("Can't read UTC TIME str"));
        }
    }
}

TEST_F(ProbesTest, SweepListsLiveHostsOfTheWanSubnetInAddressOrder) {
    fake.script_output(WAN_IP_PROBE, "127.0.0.1\n192.168.1.20\n");
    fake.script_output(WAN_PREFIX_PROBE, "24\n");
    fake.script_output("fping -g -4 192.168.1.0/24",
                       "192.168.1.100 is alive\n192.168.1.9 is alive\n192.168.1.3 is unreachable\n"
                       "192.168.1.10 is alive\nICMP Host Unreachable from 192.168.1.20\n");
    EXPECT_EQ(std::vector<std::string>({"192.168.1.9", "192.168.1.10", "192.168.1.100"}),
              sctrl_sweep_hosts());

    // A prefix text that is not a number never reaches the command.
    fake.rescript(WAN_PREFIX_PROBE, ScriptedResult{0, "16; reboot\n"});
    // Only the leading 16 shows up in the scripted command; when it cannot start, the sweep
    // answers with the single entry "Unavailable".
    fake.script("fping -g -4 192.168.1.0/16", CANNOT_START);
    EXPECT_EQ(std::vector<std::string>({"Unavailable"}), sctrl_sweep_hosts());

    fake.rescript(WAN_IP_PROBE, ScriptedResult{0, "127.0.0.1\n10.200.0.1\n"});
    // With no usable WAN address the sweep returns nothing rather than "Unavailable".
    EXPECT_TRUE(sctrl_sweep_hosts().empty());
}

TEST_F(ProbesTest, ArpHostsAreCompleteEntriesInsideTheWanSubnet) {
    fake.script_output(WAN_IP_PROBE, "192.0.2.2\n");
    fake.script_output(WAN_PREFIX_PROBE, "24\n");
    const std::string path =
        dir.write("arp",
                  "IP address       HW type     Flags       HW address            Mask     Device\n"
                  "192.0.2.100      0x1         0x2         02:00:00:00:00:64     *        eth0\n"
                  "192.0.2.1        0x1         0x2         02:00:00:00:00:01     *        eth0\n"
                  "192.0.2.7        0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                  "10.200.0.10      0x1         0x2         02:00:00:00:01:01     *        br-lan\n"
                  "192.0.2.20       0x1         0x2         02:00:00:00:00:14     *        eth0\n");
    EXPECT_EQ(std::vector<std::string>({"192.0.2.1", "192.0.2.20", "192.0.2.100"}),
              sctrl_arp_hosts(path));
    // A missing table gives an empty list.
    EXPECT_TRUE(sctrl_arp_hosts(dir.file("missing")).empty());
}

TEST(ProbeAddresses, ParsingSubnetsAndOrder) {
    const std::pair<std::string, std::optional<uint32_t>> quads[] = {
        {"10.0.0.9", 0x0A000009}, {"255.255.255.255", 0xFFFFFFFF}, {"256.0.0.1", std::nullopt},
        {"1.2.3", std::nullopt},  {"1.2.3.4x", std::nullopt},      {"1.2.3.4 ", 0x01020304},
        {"", std::nullopt},
    };
    for (const auto& [text, value] : quads) EXPECT_EQ(value, sctrl_parse_ipv4(text)) << text;

    struct Subnet {
        const char* address;
        const char* network;
        const char* prefix;
        bool same;
    };
    // Prefix 24 compares three octets and 16 compares two; 0 matches anything; 32 needs the exact
    // address, so .1 differs from .0. An unparsable address or a prefix of 99 gives false.
    const Subnet subnets[] = {
        {"192.168.1.77", "192.168.1.0", "24", true}, {"192.168.2.77", "192.168.1.0", "24", false},
        {"192.168.2.77", "192.168.1.0", "16", true}, {"8.8.8.8", "192.168.1.0", "0", true},
        {"192.168.1.1", "192.168.1.0", "32", false}, {"junk", "192.168.1.0", "24", false},
        {"192.168.1.1", "192.168.1.0", "99", false},
    };
    for (const Subnet& s : subnets) {
        EXPECT_EQ(s.same, sctrl_same_subnet(s.address, s.network, s.prefix)) << s.address;
    }

    std::vector<std::string> hosts{"10.0.0.10", "10.0.0.9", "10.0.0.100", "9.255.255.255"};
    sctrl_sort_hosts(hosts);
    EXPECT_EQ(std::vector<std::string>({"9.255.255.255", "10.0.0.9", "10.0.0.10", "10.0.0.100"}),
              hosts);
}

TEST_F(ProbesTest, BoxFiguresAndTheirFallbacks) {
    fake.script_output("cat /proc/meminfo | grep MemTotal: | awk '{print $2}'", "131072\n");
    // 131072 kB divided by 1024 gives 128 MB.
    EXPECT_DOUBLE_EQ(128.0, sctrl_memory_mb());
    fake.script_output("free",
                       "              total        used        free\nMem:         124000       "
                       "60000       64000\nSwap:             0           0           0\n");
    MemoryFigures memory;
    ASSERT_TRUE(sctrl_memory_figures(memory));
    // Total and free come from the Mem row's first and third columns.
    EXPECT_EQ(124000, memory.total_kb);
    EXPECT_EQ(64000, memory.free_kb);
    fake.script_output("cat /proc/loadavg", "0.50 0.25 0.10 1/80 123\n");
    LoadAverages load;
    ASSERT_TRUE(sctrl_load(load));
    // The five-minute figure is the second field of loadavg.
    EXPECT_FLOAT_EQ(0.25f, load.five);

    // After this, failed reads must leave the figures from the earlier successful reads untouched.
    fake.reset();
    fake.script("free", CANNOT_START);
    fake.script_output("cat /proc/loadavg", "garbage\n");
    EXPECT_FALSE(sctrl_memory_figures(memory));
    EXPECT_EQ(124000, memory.total_kb);
    EXPECT_FALSE(sctrl_load(load));
    EXPECT_FLOAT_EQ(0.25f, load.five);
    fake.script("cat /proc/meminfo | grep MemTotal: | awk '{print $2}'", CANNOT_START);
    // When MemTotal cannot be read, the size falls back to 0.0.
    EXPECT_DOUBLE_EQ(0.0, sctrl_memory_mb());

    EXPECT_EQ("0.0.0.0", sctrl_resolve("no-such-name.invalid"));
    EXPECT_EQ("127.0.0.1", sctrl_resolve("127.0.0.1"));
}

}  // namespace
