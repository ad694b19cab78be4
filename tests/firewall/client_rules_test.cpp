#include "firewall/client_rules.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/daemon_state.h"
#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"

namespace {

using Commands = std::vector<std::string>;

Commands accepts(const std::string& op, const std::string& a) {
    return {"iptables -t nat " + op + " PRE_HSDEV -s " + a + " -j ACCEPT",
            "iptables -t nat " + op + " POST_HSDEV -d " + a + " -j ACCEPT",
            "iptables " + op + " FORW_HSDEV -s " + a + " -j ACCEPT",
            "iptables " + op + " FORW_HSDEV -d " + a + " -j ACCEPT"};
}

Commands shaping_add(const std::string& dev, const std::string& a, const std::string& down,
                     const std::string& up, int burst, const std::string& dmark,
                     const std::string& umark) {
    return {"tc class add dev " + dev + " parent 1:0 classid 1:" + dmark + " htb rate " + down +
                " ceil " + down,
            "tc filter add dev " + dev + " parent 1:0 protocol ip  prio 1 u32 match ip dst " + a +
                " flowid 1:" + dmark,
            "tc filter add dev " + dev + " parent ffff:0 protocol ip prio 50 u32 match ip src " +
                a + " police rate " + up + " burst " + std::to_string(burst) +
                "kbit drop flowid ffff:" + umark};
}

Commands shaping_del(const std::string& dev, const std::string& a, const std::string& down,
                     const std::string& up, int burst, const std::string& dmark,
                     const std::string& umark) {
    return {"tc filter del dev " + dev + " parent ffff:0 protocol ip prio 50 u32 match ip src " +
                a + " police rate " + up + " burst " + std::to_string(burst) +
                "kbit drop flowid ffff:" + umark,
            "tc filter del dev " + dev + " parent 1:0 protocol ip  prio 1 u32 match ip dst " + a +
                " flowid 1:" + dmark,
            "tc class del dev " + dev + " parent 1:0 classid 1:" + dmark + " htb rate " + down +
                " ceil " + down};
}

Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ClientRulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_state().lan_bridge = "br-lan";
        daemon_state().wireless_interfaces = {"wlan0", "wlan1"};
        session_table_clear();
        session_table_preallocate(LanClass::small);
    }
    void TearDown() override { daemon_state().wireless_interfaces = {"wlan0"}; }

    void login(const std::string& address, const std::string& down, const std::string& up) {
        ASSERT_NE(nullptr, session_login("u", address, address, "AA-BB-CC-DD-EE-FF", down, up, 0, 0,
                                         0, 0, "N/A"));
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(ClientRulesTest, LanClientGetsMarksAcceptsAndShapingOnTheBridge) {
    EXPECT_EQ(0, client_rules_add("10.200.0.5", "2048kbit", "512kbit", "0xd", "0x426b", 0));
    Commands expected{"iptables -t mangle -I PREROUTING  -s 10.200.0.5 -j MARK --set-mark 0x426b",
                      "iptables -t mangle -I POSTROUTING -d 10.200.0.5 -j MARK --set-mark 0xd"};
    expected = expected + accepts("-I", "10.200.0.5") +
               shaping_add("br-lan", "10.200.0.5", "2048kbit", "512kbit", 96, "0xd", "0x426b");
    EXPECT_EQ(expected, fake.commands());
}

TEST_F(ClientRulesTest, GuestClientIsShapedOnEveryGuestDeviceOnly) {
    client_rules_add("192.168.55.9", "1024kbit", "1000kbit", "0x107", "0x4365", 0);
    Commands expected{"iptables -t mangle -I PREROUTING  -s 192.168.55.9 -j MARK --set-mark 0x4365",
                      "iptables -t mangle -I POSTROUTING -d 192.168.55.9 -j MARK --set-mark 0x107"};
    expected =
        expected + accepts("-I", "192.168.55.9") +
        shaping_add("wlan0-1", "192.168.55.9", "1024kbit", "1000kbit", 187, "0x107", "0x4365") +
        shaping_add("wlan1-1", "192.168.55.9", "1024kbit", "1000kbit", 187, "0x107", "0x4365");
    EXPECT_EQ(expected, fake.commands());
}

TEST_F(ClientRulesTest, PoliceBurst) {
    const std::pair<const char*, int> cases[] = {
        {"512kbit", 96},
        {"1000kbit", 187},
        {"7kbit", 0},
        {"", 0},
        {"kbit", 0},
        {"8", 1},
        {"11453246120kbit", INT_MAX},
        {"99999999999999999999999kbit", INT_MAX},
    };
    for (const auto& [rate, burst] : cases) EXPECT_EQ(burst, client_police_burst(rate)) << rate;
}

TEST_F(ClientRulesTest, WhitelistedFormTouchesOnlyTheAcceptsOfADottedQuad) {
    EXPECT_EQ(0, client_rules_add("10.200.0.77", "", "", "", "", 1));
    EXPECT_EQ(0, client_rules_remove("10.200.0.77", "", "", "", "", 1));
    EXPECT_EQ(accepts("-I", "10.200.0.77") + accepts("-D", "10.200.0.77"), fake.commands());
    fake.clear();
    EXPECT_EQ(-1, client_rules_add("aa:bb:cc:dd:ee:ff", "", "", "", "", 1));
    EXPECT_EQ(-1, client_rules_remove("AA-BB-CC-DD-EE-FF", "", "", "", "", 1));
    EXPECT_EQ(-1, client_rules_add("10.200.0.5;reboot", "1k", "1k", "0xd", "0x426b", 0));
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(ClientRulesTest, RemovingTheOnlyClientReAddsNothing) {
    login("10.200.0.5", "2048kbit", "512kbit");
    client_rules_remove("10.200.0.5", "ignored", "ignored", "0xd", "0x426b", 0);
    Commands expected =
        shaping_del("br-lan", "10.200.0.5", "2048kbit", "512kbit", 96, "0xd", "0x426b") +
        Commands{"iptables -t mangle -D PREROUTING -s 10.200.0.5 -j MARK --set-mark 0x426b",
                 "iptables -t mangle -D POSTROUTING -d 10.200.0.5 -j MARK --set-mark 0xd"} +
        accepts("-D", "10.200.0.5");
    EXPECT_EQ(expected, fake.commands());
}

TEST_F(ClientRulesTest, RemovalRebuildsEveryOtherActiveClientsShaping) {
    login("10.200.0.5", "2048kbit", "512kbit");
    login("192.168.55.2", "1024kbit", "1000kbit");  // first guest slot: marks 0x108, 0x4366
    login("10.200.0.9", "4096kbit", "1024kbit");
    session_adopt("x", "10.200.0.20", "AA-00-00-00-00-01", "1kbit", "1kbit", 0, 0, 0, 0, "");
    client_rules_remove("10.200.0.9", "", "", "0x11", "0x426f", 0);
    Commands expected =
        shaping_del("br-lan", "10.200.0.5", "2048kbit", "512kbit", 96, "0xd", "0x426b") +
        shaping_del("br-lan", "10.200.0.9", "4096kbit", "1024kbit", 192, "0x11", "0x426f") +
        shaping_del("wlan0-1", "192.168.55.2", "1024kbit", "1000kbit", 187, "0x108", "0x4366") +
        shaping_del("wlan1-1", "192.168.55.2", "1024kbit", "1000kbit", 187, "0x108", "0x4366") +
        shaping_add("br-lan", "10.200.0.5", "2048kbit", "512kbit", 96, "0xd", "0x426b") +
        shaping_add("wlan0-1", "192.168.55.2", "1024kbit", "1000kbit", 187, "0x108", "0x4366") +
        shaping_add("wlan1-1", "192.168.55.2", "1024kbit", "1000kbit", 187, "0x108", "0x4366") +
        Commands{"iptables -t mangle -D PREROUTING -s 10.200.0.9 -j MARK --set-mark 0x426f",
                 "iptables -t mangle -D POSTROUTING -d 10.200.0.9 -j MARK --set-mark 0x11"} +
        accepts("-D", "10.200.0.9");
    EXPECT_EQ(expected, fake.commands());
}

TEST_F(ClientRulesTest, RatesFromOutsideCannotRunCommands) {
    client_rules_add("10.200.0.5", "1kbit;reboot", "$(halt)", "0xd", "0x426b", 0);
    Commands commands = fake.commands();
    ASSERT_EQ(9u, commands.size());
    EXPECT_EQ(
        "tc class add dev br-lan parent 1:0 classid 1:0xd htb rate '1kbit;reboot' ceil "
        "'1kbit;reboot'",
        commands[6]);
    EXPECT_EQ(
        "tc filter add dev br-lan parent ffff:0 protocol ip prio 50 u32 match ip src "
        "10.200.0.5 police rate '$(halt)' burst 0kbit drop flowid ffff:0x426b",
        commands[8]);
}

}  // namespace
