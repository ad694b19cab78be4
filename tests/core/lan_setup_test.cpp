/*
 * Tests the LAN and router setup steps, namely sizing the DHCP pool by memory, listing client
 * addresses, recording the WAN and LAN port names, fast-roaming settings and firewall rules,
 * against a RecordingEnv. The fake answers scripted shell commands and keeps every command run in
 * order, so most tests compare the exact command list. The uci helper scripts one configuration
 * read, and port_bookkeeping's results are read back through the shared port state and the WAN
 * interface name.
 */
#include <gtest/gtest.h>

#include "core/daemon_state.h"
#include "core/fast_roaming.h"
#include "core/firewall_blockall_rule.h"
#include "core/lan_size.h"
#include "core/port_bookkeeping.h"
#include "recording_env.h"

namespace {

using Commands = std::vector<std::string>;

class LanSetupTest : public ::testing::Test {
  protected:
    void uci(const std::string& key, const std::string& value) {
        // The reply ends in a newline, as the tool prints one, so the code under test must cope
        // with a trailing newline.
        fake.script_output("uci -q get " + key, value + "\n");
    }

    // Runs lan_size_by_memory; returns the exit status, or -1 when it returned.
    int size_lan(LanClass lan_class) {
        try {
            // After restarting a service, lan_size_by_memory ends the process by throwing
            // ProcessExit; a plain return means nothing was changed.
            lan_size_by_memory(lan_class);
        } catch (const ProcessExit& e) {
            return e.status;
        }
        return -1;
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(LanSetupTest, MemoryClasses) {
    // The classes split at 50 and 100 MiB: below 50 is small, 50 up to just under 100 is middle,
    // and 100 and above is large.
    EXPECT_EQ(LanClass::small, lan_class_of(32));
    EXPECT_EQ(LanClass::small, lan_class_of(49.99));
    EXPECT_EQ(LanClass::middle, lan_class_of(50.0));
    EXPECT_EQ(LanClass::middle, lan_class_of(99.99));
    EXPECT_EQ(LanClass::large, lan_class_of(100.0));
    EXPECT_EQ(LanClass::large, lan_class_of(128));
}

TEST_F(LanSetupTest, PoolAlreadyRightGoesOnWithoutRestart) {
    struct Case {
        LanClass lan_class;
        const char* limit;
        const char* netmask;
    };
    // Each row holds the values its class wants. The large class does not read the netmask, as
    // LargeClassRestartsOnlyTheDhcpServer's list shows, so its empty netmask is never consulted.
    for (Case c :
         {Case{LanClass::small, "150", "255.255.255.0"},
          Case{LanClass::middle, "1022", "255.255.252.0"}, Case{LanClass::large, "16382", ""}}) {
        fake.reset();
        uci("dhcp.lan.limit", c.limit);
        uci("network.lan.netmask", c.netmask);
        EXPECT_EQ(-1, size_lan(c.lan_class)) << c.limit;
        // rfind from position 0 matches only at the start, so every command run must be a uci
        // read.
        for (const std::string& command : fake.commands())
            EXPECT_EQ(0u, command.rfind("uci -q get ", 0)) << command;
    }
}

TEST_F(LanSetupTest, MiddleClassWithWrongLimitReconfiguresAndExits) {
    uci("dhcp.lan.limit", "150");
    // For the middle class, a limit of 150 is wrong, so limit, start and netmask are all set. The
    // dhcp commit and its server restart come before the general commit and the network restart,
    // and the process then exits with 0.
    EXPECT_EQ(0, size_lan(LanClass::middle));
    EXPECT_EQ(
        (Commands{"uci -q get dhcp.lan.limit", "uci set dhcp.lan.limit=1022 > /dev/null 2>&1",
                  "uci -q get dhcp.lan.start", "uci set dhcp.lan.start=3232246785 > /dev/null 2>&1",
                  "uci -q get network.lan.netmask",
                  "uci set network.lan.netmask=255.255.252.0 > /dev/null 2>&1",
                  "uci commit dhcp > /dev/null 2>&1", "/etc/init.d/odhcpd restart",
                  "uci commit  > /dev/null 2>&1", "service network restart"}),
        fake.commands());
    EXPECT_TRUE(fake.logged("TolvarinMeshInf: 0: service network restart"));
}

TEST_F(LanSetupTest, SmallClassWithWrongNetmaskOnlyRestartsNetwork) {
    uci("dhcp.lan.limit", "150");
    uci("network.lan.netmask", "255.255.252.0");
    // For the small class, the limit of 150 already fits, so only the netmask is set, followed by
    // a general commit and a network restart with no dhcp commit.
    EXPECT_EQ(0, size_lan(LanClass::small));
    EXPECT_EQ((Commands{"uci -q get dhcp.lan.limit", "uci -q get network.lan.netmask",
                        "uci set network.lan.netmask=255.255.255.0 > /dev/null 2>&1",
                        "uci commit  > /dev/null 2>&1", "service network restart"}),
              fake.commands());
}

TEST_F(LanSetupTest, LargeClassRestartsOnlyTheDhcpServer) {
    uci("dhcp.lan.limit", "1022");
    // For the large class, only the pool limit and start change and only the DHCP server restarts;
    // the netmask is neither read nor set.
    EXPECT_EQ(0, size_lan(LanClass::large));
    EXPECT_EQ(
        (Commands{"uci -q get dhcp.lan.limit", "uci set dhcp.lan.limit=16382 > /dev/null 2>&1",
                  "uci -q get dhcp.lan.start", "uci set dhcp.lan.start=180879361 > /dev/null 2>&1",
                  "uci commit dhcp > /dev/null 2>&1", "/etc/init.d/odhcpd restart"}),
        fake.commands());
    EXPECT_TRUE(fake.logged("TolvarinMeshInf: 0: odhcpd restart"));
}

TEST_F(LanSetupTest, ClientAddressesInSlotOrder) {
    struct Case {
        LanClass lan_class;
        size_t lan_count;
        const char* first;
        const char* last_lan;
    };
    for (Case c : {Case{LanClass::small, 254, "10.200.0.2", "10.200.0.255"},
                   Case{LanClass::middle, 1022, "10.200.0.1", "10.200.3.254"},
                   Case{LanClass::large, 16382, "10.200.0.1", "10.200.63.254"}}) {
        std::vector<std::string> addresses;
        for_each_client_address(c.lan_class, [&](const std::string& a) { addresses.push_back(a); });
        // Each class's LAN addresses come first, then three blocks of 254 addresses each; for
        // small that makes 254 + 3 × 254 = 1016 in all.
        ASSERT_EQ(c.lan_count + 3 * 254, addresses.size());
        EXPECT_EQ(c.first, addresses.front());
        EXPECT_EQ(c.last_lan, addresses[c.lan_count - 1]);
        // The extra blocks run from .2 to .255 in 192.168.55, 56 and 57, so block k begins at
        // index lan_count + 254 × k.
        EXPECT_EQ("192.168.55.2", addresses[c.lan_count]);
        EXPECT_EQ("192.168.56.2", addresses[c.lan_count + 254]);
        EXPECT_EQ("192.168.57.255", addresses.back());
    }
}

TEST_F(LanSetupTest, PortBookkeepingTable) {
    struct Case {
        const char* name;
        const char* wan_orig;
        const char* wan;
        const char* lan_saved;
        const char* lan;
        int start_mode;
        int mode;
        int ready;
        const char* wan_name;
    };
    // Take row two: there is no saved WAN name and LAN and WAN both sit on eth0.2, so the LAN port
    // counts as the WAN port (mode 1) and eth0.2 becomes the WAN name. Row three has two different
    // names and leaves ready at 0.
    const Case cases[] = {
        {"wan, no lan port", "eth1", "x", "", "", 1, 0, 1, "eth1"},
        {"lan port is wan port", "", "eth0.2", "", "eth0.2", 0, 1, 1, "eth0.2"},
        {"names differ", "eth1", "", "", "eth0", 0, 0, 0, "eth1"},
        {"no wan, saved lan", "", "", "eth0", "eth0", 0, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        uci("network.wan._orig_ifname", c.wan_orig);
        uci("network.wan.ifname", c.wan);
        uci("network.lan._orig_ifname", c.lan_saved);
        uci("network.lan.ifname", c.lan);
        PortState start;
        start.lan_port_mode = c.start_mode;
        // port_bookkeeping works on shared port state, so each row seeds its own starting
        // lan_port_mode; row one's 1 ends as 0.
        set_port_state(start);
        port_bookkeeping();
        EXPECT_EQ(c.mode, port_state().lan_port_mode);
        EXPECT_EQ(c.ready, port_state().ready);
        EXPECT_EQ(c.wan_name, wan_interface_name());
    }
}

TEST_F(LanSetupTest, PortBookkeepingSavesTheLanPortWhenNothingIsKnown) {
    uci("network.wan._orig_ifname", "");
    uci("network.wan.ifname", "");
    uci("network.lan._orig_ifname", "");
    uci("network.lan.ifname", "eth0;reboot");
    set_port_state(PortState{});
    port_bookkeeping();
    // The saved name is single-quoted, so the ';' inside it does not split the shell command.
    EXPECT_EQ("uci set network.lan._orig_ifname='eth0;reboot'  > /dev/null 2>&1",
              fake.commands().back());
    EXPECT_EQ(1, port_state().ready);
    EXPECT_EQ("eth0;re", port_state().lan_saved_interface);

    // fake.reset clears only the fake, so the port state keeps the first run's ready of 1 and the
    // 0 below comes from this run.
    fake.reset();
    uci("network.wan._orig_ifname", "");
    uci("network.wan.ifname", "");
    uci("network.lan._orig_ifname", "");
    fake.script("uci set network.lan._orig_ifname=eth0  > /dev/null 2>&1",
                ScriptedResult{0, "", false, true});
    uci("network.lan.ifname", "eth0");
    port_bookkeeping();
    EXPECT_EQ(0, port_state().ready);
}

TEST_F(LanSetupTest, FastRoamingSetsUpOnlyNewInterfaces) {
    // The random digits are fetched once, although two interfaces are handled.
    fake.script_output("echo `head /dev/urandom | tr -dc \"0123456789\" | head -c11`",
                       "12345678901\n");
    // radio0 already has a mobility domain, so it is treated as set up and only read. radio1 gets
    // that same domain, and its nasid is the 11 digits preceded by a 1.
    uci("wireless.default_radio0.mobility_domain", "d0ba");
    fast_roaming_setup({"wlan0", "wlan1"});
    // All changes share one commit, which also restarts wifi, after every interface has been
    // handled.
    EXPECT_EQ(
        (Commands{"echo `head /dev/urandom | tr -dc \"0123456789\" | head -c11`",
                  "uci -q get wireless.default_radio0.mobility_domain",
                  "uci -q get wireless.default_radio1.mobility_domain",
                  "uci set wireless.default_radio1.mobility_domain='d0ba' > /dev/null 2>&1",
                  "uci -q get wireless.default_radio1.ft_psk_generate_local",
                  "uci set wireless.default_radio1.ft_psk_generate_local='1' > /dev/null 2>&1",
                  "uci -q get wireless.default_radio1.nasid",
                  "uci set wireless.default_radio1.nasid=112345678901 > /dev/null 2>&1",
                  "uci -q get wireless.default_radio1.ieee80211r",
                  "uci set wireless.default_radio1.ieee80211r=1 > /dev/null 2>&1",
                  "uci -q get wireless.default_radio1.ieee80211k",
                  "uci set wireless.default_radio1.ieee80211k=1 > /dev/null 2>&1",
                  "uci -q get wireless.default_radio1.ieee80211v",
                  "uci set wireless.default_radio1.ieee80211v=1 > /dev/null 2>&1",
                  "uci commit wireless && wifi > /dev/null 2>&1"}),
        fake.commands());
}

TEST_F(LanSetupTest, FastRoamingStopsWithoutRandomText) {
    // Without the random digits the setup stops after that one command and touches no interface.
    fake.script("echo `head /dev/urandom | tr -dc \"0123456789\" | head -c11`",
                ScriptedResult{0, "", false, true});
    fast_roaming_setup({"wlan0"});
    EXPECT_EQ(1u, fake.commands().size());
}

TEST_F(LanSetupTest, BlockAllRulesAreAddedOnlyWhereTheirNameIsMissing) {
    const std::string q = " > /dev/null 2>&1";
    const std::string set = "uci set firewall.@rule[-1].";
    const Commands ssh{"uci add firewall rule" + q, set + "src='lan'" + q,
                       set + "dest_port='22'" + q,  set + "proto='tcp'" + q,
                       set + "target='ACCEPT'" + q, set + "name='Allow SSH'" + q};
    const Commands dhcp{"uci add firewall rule" + q, set + "src='lan'" + q,
                        set + "dest_port='67'" + q,  set + "proto='udp'" + q,
                        set + "target='ACCEPT'" + q, set + "name='Allow DHCP'" + q};
    const Commands blockall{"uci add firewall rule" + q, set + "src='lan'" + q,
                            set + "dest='wan'" + q, set + "target='DROP'" + q,
                            set + "name='BlockAll'" + q};
    const std::string show = "uci -q show firewall";
    const std::string stock =
        "firewall.@zone[0]=zone\nfirewall.@zone[0].name='lan'\n"
        "firewall.@rule[0]=rule\nfirewall.@rule[0].name='Allow-Ping'\n";
    const std::string ours =
        "firewall.@rule[1]=rule\nfirewall.@rule[1].name='Allow SSH'\n"
        "firewall.@rule[2]=rule\nfirewall.@rule[2].name='Allow DHCP'\n"
        "firewall.@rule[3]=rule\nfirewall.@rule[3].name='BlockAll'\n";
    // Every run starts by reading the whole firewall configuration, so each expected list begins
    // with that command.
    auto joined = [&](std::initializer_list<Commands> parts) {
        Commands all{show};
        for (const Commands& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char* name;
        std::string shown;
        Commands commands;
    } cases[] = {
        {"a stock firewall gets all three", stock,
         joined({ssh, dhcp, blockall, {"uci commit firewall" + q}})},
        {"a rule added after them (the package's) adds nothing",
         stock + ours +
             "firewall.@rule[4]=rule\nfirewall.@rule[4].name='Allow-RADIUS-Disconnect'\n",
         joined({})},
        {"only the missing one is added",
         stock + "firewall.@rule[3]=rule\nfirewall.@rule[3].name='BlockAll'\n"
                 "firewall.@rule[1]=rule\nfirewall.@rule[1].name='Allow SSH'\n",
         joined({dhcp, {"uci commit firewall" + q}})},
        {"a zone of the name is no rule",
         "firewall.@zone[1]=zone\nfirewall.@zone[1].name='BlockAll'\n" +
             ours.substr(0, ours.find("firewall.@rule[3]")),
         joined({blockall, {"uci commit firewall" + q}})},
    };
    // Rules are matched by the names of rule sections only: a BlockAll zone does not count, the
    // order of the rules does not matter, and a commit follows only when something was added.
    for (const auto& c : cases) {
        fake.clear();
        // rescript replaces the reply that an earlier case left for the same command.
        fake.rescript(show, ScriptedResult{0, c.shown});
        firewall_blockall_rule();
        EXPECT_EQ(c.commands, fake.commands()) << c.name;
    }
}

TEST_F(LanSetupTest, BlockAllRulesUnreadableDoNothing) {
    fake.script("uci -q show firewall", ScriptedResult{0, "", false, true});
    // When the configuration cannot be read, nothing runs after that read, not even a commit.
    firewall_blockall_rule();
    EXPECT_EQ(1u, fake.commands().size());
}

}  // namespace
