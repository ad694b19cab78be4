#include "firewall/captive_chains.h"
#include "firewall/client_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "core/daemon_state.h"
#include "core/settings.h"
#include "firewall/captive_plan.h"
#include "firewall/device_whitelist.h"
#include "firewall/teardown_radius.h"
#include "firewall/whitelist_host.h"
#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"
#include "sessions/session_radius.h"
#include "temp_dir.h"

namespace {

using Commands = std::vector<std::string>;

// Takes `a` by value and returns it extended, so neither operand changes. Expected sequences are
// built from the shared constants this way.
Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ends in a blank so a match can follow it directly in a concatenation; the expected strings must
// equal the recorded ones byte for byte, blanks included.
const std::string CT = "-m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID ";
// Prefixes of the appends to PRE_HSINIT and of the deletions from it, each with the conntrack
// state match.
const std::string HSINIT_A = "iptables -t nat -A PRE_HSINIT " + CT;
const std::string HSINIT_D = "iptables -t nat -D PRE_HSINIT " + CT;
// After a command that clears: a rule, chain, set or qdisc that is not there
// is no failure, and the tool's complaint is not shown.
const std::string QUIET = " 2>/dev/null";

// Small router (32 MiB), one radio, encrypted guest network, DNS option
// "6,8.8.8.8,8.8.4.4", one RADIUS server, login page on a resolved host.
const Commands kSmallDoNAT = {
    "uci -q get dhcp.lan.dhcp_option",
    "iptables -t nat -N PRE_HSINIT",
    "iptables -t nat -A PREROUTING -j PRE_HSINIT",
    HSINIT_A + "-p 6 --dport 22 -i eth1 -j ACCEPT",
    HSINIT_A + "-p 17 --dport 4445 -i eth1 -j ACCEPT",
    HSINIT_A + "-p 17 --dport 4446 -i eth1 -j ACCEPT",
    HSINIT_A + "-p 6 -d 10.200.0.1 --dport 22 -j ACCEPT",
    HSINIT_A + "-p 6 -d 10.200.0.1 --dport 8080 -j ACCEPT",
    HSINIT_A + "-p 17 --dport 67 -j ACCEPT",
    HSINIT_A + "-p 17 -d 192.0.2.10 --dport 1812 -j ACCEPT",
    HSINIT_D + "-p 17 -d 192.0.2.10 --dport 1813 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 -d 192.0.2.10 --dport 3799 -j ACCEPT" + QUIET,
    // Every DNS query goes to the captive DNS server, whichever it names;
    // over TCP it meets the catch-all.
    HSINIT_A + "-p 17 --dport 53 -j REDIRECT --to-ports 8053",
    // Disconnect-Requests from the server pass the UDP catch-all and WAN input.
    HSINIT_A + "-p 17 -s 192.0.2.10 -i eth1 --dport 3799 -j ACCEPT",
    "iptables -I INPUT -p 17 -s 192.0.2.10 -i eth1 --dport 3799 -j ACCEPT",
    HSINIT_A + "-p 6 --dport 1:79 -j REDIRECT --to-ports 84",
    HSINIT_A + "-p 6 --dport 80 -j REDIRECT --to-port 8081",
    HSINIT_A + "-p 6 --dport 81:442 -j REDIRECT --to-ports 84",
    HSINIT_A + "-p 6 --dport 444:8080 -j REDIRECT --to-ports 84",
    HSINIT_A + "-p 6 --dport 8083:65535 -j REDIRECT --to-ports 84",
    HSINIT_A + "-p 17 --dport 1:65535 -j REDIRECT --to-ports 84",
    "iptables -t nat -N PRE_LOGOFF",
    "iptables -t nat -I PREROUTING -j PRE_LOGOFF",
    "iptables -t nat -I PRE_LOGOFF  " + CT +
        "-p 6 --dport 80 --dst 1.0.0.0 -j REDIRECT --to-port 8081",
    "iptables -P FORWARD DROP",
    "iptables -N FORW_HSINIT",
    "iptables -I FORWARD -j FORW_HSINIT",
    // Nothing else of a captive client goes out: no accept of every new
    // connection, none from the WAN to the LAN's ports 22, 4445 and 4446.
    "iptables -I FORW_HSINIT -p 17  --sport 1024:65535  -d 8.8.8.8 --dport 53 -m conntrack "
    "--ctstate NEW,ESTABLISHED -j ACCEPT",
    "iptables -I FORW_HSINIT -p 17  --sport 1024:65535  -d 8.8.4.4 --dport 53 -m conntrack "
    "--ctstate NEW,ESTABLISHED -j ACCEPT",
    "iptables -I FORW_HSINIT -p 17  --sport 1024:65535 -d 192.0.2.10 --dport 3799 -m conntrack "
    "--ctstate NEW,ESTABLISHED -j ACCEPT",
    "iptables -I FORW_HSINIT -p 17  --sport 53  --dport 1024:65535 -m conntrack --ctstate "
    "ESTABLISHED -j ACCEPT",
    "iptables -I FORW_HSINIT -p 17  --sport 3799  --dport 1024:65535 -m conntrack --ctstate "
    "ESTABLISHED -j ACCEPT",
    "iptables -D FORWARD -m comment --comment \"!fw3: user chain for forwarding\" -j "
    "forwarding_rule" +
        QUIET,
    "iptables -D FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -m comment --comment \"!fw3\" "
    "-j ACCEPT" +
        QUIET,
    "iptables -D FORWARD -i br-lan -m comment --comment \"!fw3\" -j zone_lan_forward" + QUIET,
    "iptables -D FORWARD -i eth1 -m comment --comment \"!fw3\" -j zone_wan_forward" + QUIET,
    "iptables -D FORWARD -m comment --comment \"!fw3\" -j reject" + QUIET,
    "ipset -exist restore",
    "iptables -t nat -N PRE_HSDEV",
    "iptables -t nat -I PREROUTING 4 -j PRE_HSDEV",
    "iptables -t nat -N POST_HSDEV",
    "iptables -t nat -I POSTROUTING -j POST_HSDEV",
    "iptables -N FORW_HSDEV",
    "iptables -I FORWARD -j FORW_HSDEV",
    // The clients are in sets: these rules stay the same however many log in.
    "iptables -t nat -A PRE_HSDEV -m set --match-set HS_DEVICES src -j ACCEPT",
    "iptables -t nat -A PRE_HSDEV -m set --match-set HS_DEV_UP src,src -j ACCEPT",
    "iptables -t nat -A PRE_HSDEV -m set --match-set HS_UP src,src ! --update-counters -j ACCEPT",
    "iptables -t nat -A POST_HSDEV -m set --match-set HS_DEVICES dst -j ACCEPT",
    "iptables -t nat -A POST_HSDEV -m set --match-set HS_DEV_DOWN dst -j ACCEPT",
    "iptables -t nat -A POST_HSDEV -m set --match-set HS_DOWN dst ! --update-counters -j ACCEPT",
    "iptables -A FORW_HSDEV -m set --match-set HS_DEVICES src -j ACCEPT",
    "iptables -A FORW_HSDEV -m set --match-set HS_DEVICES dst -j ACCEPT",
    "iptables -A FORW_HSDEV -m set --match-set HS_DEV_UP src,src -j ACCEPT",
    "iptables -A FORW_HSDEV -m set --match-set HS_DEV_DOWN dst -j ACCEPT",
    "iptables -A FORW_HSDEV -m set --match-set HS_UP src,src ! --update-counters -j ACCEPT",
    "iptables -A FORW_HSDEV -m set --match-set HS_DOWN dst ! --update-counters -j ACCEPT",
    "iptables -t mangle -I PREROUTING -m set --match-set HS_UP src,src",
    "iptables -t mangle -I POSTROUTING -j SET --map-set HS_DOWN dst --map-prio",
    // Nothing forwards IPv6 from the hotspot LANs; their IPv6 DNS goes to
    // the captive DNS server too.
    "ip6tables -N FORW_HSDEV",
    "ip6tables -I FORWARD -j FORW_HSDEV",
    "ip6tables -A FORW_HSDEV -i br-lan -j DROP",
    "ip6tables -A FORW_HSDEV -i wlan0-1 -j DROP",
    "ip6tables -t nat -N PRE_HSDNS",
    "ip6tables -t nat -A PREROUTING -j PRE_HSDNS",
    "ip6tables -t nat -A PRE_HSDNS -i br-lan -p 17 --dport 53 -j REDIRECT --to-ports 8053",
    "ip6tables -t nat -A PRE_HSDNS -i br-lan -p 6 --dport 53 -j REDIRECT --to-ports 84",
    "ip6tables -t nat -A PRE_HSDNS -i wlan0-1 -p 17 --dport 53 -j REDIRECT --to-ports 8053",
    "ip6tables -t nat -A PRE_HSDNS -i wlan0-1 -p 6 --dport 53 -j REDIRECT --to-ports 84",
    "uci -q get wireless.guest0.encryption",
    "iptables -t nat -I PRE_HSDEV -s 192.168.55.0/24 -i wlan0-1 -j ACCEPT",
    "iptables -t nat -I POST_HSDEV -d 192.168.55.0/24 -o wlan0-1 -j ACCEPT",
    "iptables -I FORW_HSDEV -s 192.168.55.0/24 -i wlan0-1 -j ACCEPT",
    "iptables -I FORW_HSDEV -d 192.168.55.0/24 -o wlan0-1 -j ACCEPT",
    // First in FORW_HSDEV, ahead of every accept: a forged source address
    // from the LAN side (the walled garden's answers pass by their source),
    // and a new connection from the WAN unless the router forwarded a port.
    "iptables -I FORW_HSDEV -i br-lan ! -s 10.200.0.0/16 -j DROP",
    "iptables -I FORW_HSDEV -i wlan0-1 ! -s 192.168.55.0/24 -j DROP",
    "iptables -I FORW_HSDEV -i eth1 -m conntrack --ctstate NEW -m conntrack ! --ctstate DNAT -j DROP",
    "insmod cls_fw > /dev/null 2>&1",
    "insmod cls_u32 > /dev/null 2>&1",
    "insmod sch_htb > /dev/null 2>&1",
    "insmod sch_sfq > /dev/null 2>&1",
    "insmod sch_ingress > /dev/null 2>&1",
    "insmod act_police > /dev/null 2>&1",
    "tc qdisc add dev br-lan handle ffff: ingress",
    "tc qdisc add dev br-lan root handle 1: htb default 30",
    "tc qdisc add dev wlan0-1 handle ffff: ingress",
    "tc qdisc add dev wlan0-1 root handle 1: htb default 30",
    "tc -force -batch -",
};
// The router firewall's own FORWARD rules, which DoNAT takes out.
const std::string kRouterForwardRules[] = {
    "-m comment --comment \"!fw3: user chain for forwarding\" -j forwarding_rule",
    "-m conntrack --ctstate RELATED,ESTABLISHED -m comment --comment \"!fw3\" -j ACCEPT",
    "-i br-lan -m comment --comment \"!fw3\" -j zone_lan_forward",
    "-i eth1 -m comment --comment \"!fw3\" -j zone_wan_forward",
    "-m comment --comment \"!fw3\" -j reject",
};

// Once the chains are up the LAN's guard goes (there or not), and what the
// sets hold is learned.
const Commands kGuardGoes = {
    "iptables -D FORWARD -j FORW_HSCLOSED",
    "iptables --flush FORW_HSCLOSED",
    "iptables -X FORW_HSCLOSED",
    "ip6tables -D FORWARD -j FORW_HSCLOSED",
    "ip6tables --flush FORW_HSCLOSED",
    "ip6tables -X FORW_HSCLOSED",
};
// The guard's removal and then one listing of the sets. These are the last commands of every DoNAT
// the tests check to its end.
const Commands kChainsStand = kGuardGoes + Commands{"ipset save"};

// Returns the three quiet deletions of address `a`'s walled-garden accepts. For "-I" the same
// deletions come first and the three inserts follow, so an address installed twice is held once.
// The nat insert has two blanks after the chain name, the deletion one.
Commands walled_garden(const std::string& op, const std::string& a) {
    Commands removal = {"iptables -t nat -D PRE_WHITELIST " + CT + "-d " + a + " -j ACCEPT" + QUIET,
                        "iptables -D FORW_WHITELIST -s " + a + " -j ACCEPT" + QUIET,
                        "iptables -D FORW_WHITELIST -d " + a + " -j ACCEPT" + QUIET};
    // "-D" stops after the deletions, which gives three commands; an install gives six.
    if (op == "-D") return removal;
    removal.push_back("iptables -t nat -I PRE_WHITELIST  " + CT + "-d " + a + " -j ACCEPT");
    removal.push_back("iptables -I FORW_WHITELIST -s " + a + " -j ACCEPT");
    removal.push_back("iptables -I FORW_WHITELIST -d " + a + " -j ACCEPT");
    return removal;
}

// Commands of `all` from the first one equal to `from`, `count` of them.
Commands slice(const Commands& all, const std::string& from, size_t count) {
    // An absent `from` gives an empty list, so the comparison fails rather than reading out of
    // range. A count past the end is cut: from the last command, a count of 3 gives one command.
    auto start = std::find(all.begin(), all.end(), from);
    if (start == all.end()) return {};
    auto end = start + std::min<ptrdiff_t>(count, all.end() - start);
    return Commands(start, end);
}

// True when the exact command string was recorded; a difference in blanks or in the QUIET suffix
// makes it false.
bool has(const Commands& all, const std::string& command) {
    return std::find(all.begin(), all.end(), command) != all.end();
}

class CaptiveChainsTest : public ::testing::Test {
  protected:
    // Resets the global daemon state and settings that DoNAT and UndoNAT read, so each test starts
    // from the same small router whatever the one before it changed.
    void SetUp() override {
        DaemonState& state = daemon_state();
        state.lan_bridge = "br-lan";
        set_wan_interface_name("eth1");
        state.wireless_interfaces = {"wlan0"};
        state.total_memory_mib = 32;
        state.login_page_host = "portal.example";
        // With no controller link, the logout broadcast test below sets this to 1 itself.
        state.controller_active = 0;
        settings = std::make_shared<Settings>();
        settings->rad_server = "192.0.2.10";
        settings->rad_server2 = "";
        settings_make_current(settings);
        // Only portal.example resolves, to one address; any other host resolves to nothing.
        set_host_resolver([](const std::string& host) {
            return host == "portal.example" ? std::vector<std::string>{"198.51.100.7"}
                                            : std::vector<std::string>{};
        });
        fake.script_output("uci -q get dhcp.lan.dhcp_option", "6,8.8.8.8,8.8.4.4\n");
        // DoNAT took the router firewall's rules out.
        for (const std::string& rule : kRouterForwardRules)
            fake.script_status("iptables -C FORWARD " + rule, 1);
        // The garden holds only a marker line and no address, so DoNAT's walled garden is the
        // login host and the RADIUS server alone. The device list is empty.
        garden = dir.write("whitelist.txt", "#TOLVARINMESH\n");
        devices = dir.write("devwhitelist.txt", "");
        session_table_clear();
        // The session table is emptied and sized for the small class so sessions from another test
        // do not reach UndoNAT's teardown.
        session_table_preallocate(LanClass::small);
        // Drops any plan a DoNAT of an earlier test remembered, so an UndoNAT here sees only what
        // this test installed.
        captive_plan_take_remembered();
        // Records only removals, as "remove ADDRESS DOWNLOAD_MARK UPLOAD_MARK"; any other
        // operation is ignored.
        set_client_rules_observer([this](const ClientRulesCall& call) {
            if (call.operation == "remove") {
                removals.push_back("remove " + call.address + " " + call.download_mark + " " +
                                   call.upload_mark);
            }
        });
    }
    // Clears every hook and global the tests set, so nothing reaches the next test through
    // process-wide state.
    void TearDown() override {
        set_client_rules_observer(nullptr);
        captive_plan_take_remembered();
        set_host_resolver(nullptr);
        install_teardown_hooks({});
        settings_make_current(nullptr);
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        // Loops until no entry is left, because a test can add this MAC by the device file and by
        // device_whitelist_add.
        while (DeviceWhitelistEntry* entry = device_whitelist_find("aa:bb:cc:dd:ee:ff")) {
            device_whitelist_remove(entry);
        }
    }
    // 128 MiB selects the large class. The settings are copied before enabled_https_redir is set,
    // so the fixture's own settings object stays as SetUp made it.
    void use_large_router(int https_redir) {
        daemon_state().total_memory_mib = 128;
        auto large = std::make_shared<Settings>(*settings);
        large->enabled_https_redir = https_redir;
        settings_make_current(large);
    }

    // `scoped` is declared after `fake`, so it is built after it and destroyed before it; the env
    // stays installed only while the recorder exists.
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    std::shared_ptr<Settings> settings;
    // Filled by the client-rules observer registered in SetUp.
    std::vector<std::string> removals;
    TempDir dir;
    // Paths of the walled-garden and device whitelist files written in SetUp.
    std::string garden, devices;
};

// The whole small-router sequence: kSmallDoNAT, the walled garden of the login host and then the
// RADIUS server, and kChainsStand.
TEST_F(CaptiveChainsTest, SmallRouterSequence) {
    DoNAT(garden, devices);
    Commands expected = kSmallDoNAT + walled_garden("-I", "198.51.100.7") +
                        walled_garden("-I", "192.0.2.10") + kChainsStand;
    EXPECT_EQ(expected, fake.commands());
    // The small LAN's sets, and the hash tables of its one /24 and of the
    // guest networks for the police filters.
    const std::string tables = "filter add dev br-lan parent ffff: protocol ip prio 50 ";
    // Guest rows go to wlan0-1, the "-1" device of the one radio.
    const std::string guest = "filter add dev wlan0-1 parent ffff: protocol ip prio 50 ";
    // The two commands that take input, with their text. ipset gets the set definitions, and the
    // LAN range is a /24 for this memory class. The tc batch gets the police hash tables of the
    // LAN and of the guest networks.
    const std::vector<std::pair<std::string, std::string>> inputs{
        {"ipset -exist restore",
         "create HS_UP_LAN bitmap:ip,mac range 10.200.0.0/24 counters\n"
         "create HS_UP_GUEST bitmap:ip,mac range 192.168.55.0-192.168.57.255 counters\n"
         "create HS_UP list:set\nadd HS_UP HS_UP_LAN\nadd HS_UP HS_UP_GUEST\n"
         "create HS_DOWN hash:ip counters skbinfo\ncreate HS_DEVICES hash:ip\n"
         "create HS_DEV_UP_LAN bitmap:ip,mac range 10.200.0.0/24\n"
         "create HS_DEV_UP_GUEST bitmap:ip,mac range 192.168.55.0-192.168.57.255\n"
         "create HS_DEV_UP list:set\nadd HS_DEV_UP HS_DEV_UP_LAN\nadd HS_DEV_UP HS_DEV_UP_GUEST\n"
         "create HS_DEV_DOWN hash:ip\n"},
        {"tc -force -batch -",
         tables + "handle 1: u32 divisor 256\n" + tables + "handle 100: u32 divisor 256\n" +
             tables +
             "handle 1:0:800 u32 ht 1:0: match u32 0 0 hashkey mask 0x000000ff at 12 link 100:\n" +
             tables +
             "handle 800::800 u32 ht 800:: match ip src 10.200.0.0/16 hashkey mask 0x0000ff00 at 12 "
             "link 1:\n" +
             guest + "handle 1: u32 divisor 256\n" + guest + "handle 137: u32 divisor 256\n" +
             guest + "handle 138: u32 divisor 256\n" + guest + "handle 139: u32 divisor 256\n" +
             guest +
             "handle 1:37:800 u32 ht 1:37: match u32 0 0 hashkey mask 0x000000ff at 12 link 137:\n" +
             guest +
             "handle 1:38:800 u32 ht 1:38: match u32 0 0 hashkey mask 0x000000ff at 12 link 138:\n" +
             guest +
             "handle 1:39:800 u32 ht 1:39: match u32 0 0 hashkey mask 0x000000ff at 12 link 139:\n" +
             guest +
             "handle 800::800 u32 ht 800:: match ip src 192.168.0.0/16 hashkey mask 0x0000ff00 at "
             "12 link 1:\n"}};
    EXPECT_EQ(inputs, fake.inputs());
}

// The LAN's upload set and police tables cover the addresses of the
// memory class's LAN, one table per /24, and no more.
TEST_F(CaptiveChainsTest, TheLanOfTheMemoryClassSizesItsSetAndTables) {
    // For each memory: the LAN's upload-set range, the last police table and the first table that
    // must not exist. One table per /24 means a /22 has four, 100 to 103 hex, and a /18 has
    // sixty-four, 100 to 13f.
    const struct {
        double memory;
        const char* range;
        const char* last_table;
        const char* beyond;
    } cases[] = {{32, "10.200.0.0/24", "100", "101"},
                 {64, "10.200.0.0/22", "103", "104"},
                 {128, "10.200.0.0/18", "13f", "140"}};
    for (const auto& c : cases) {
        // Each case starts without recorded commands and without a remembered plan, so its DoNAT
        // depends only on its memory.
        fake.reset();
        captive_plan_take_remembered();
        daemon_state().total_memory_mib = c.memory;
        DoNAT(garden, devices);
        const auto inputs = fake.inputs();
        // ipset restore and the tc batch, in that order.
        ASSERT_EQ(2u, inputs.size());
        // find returning 0 means the set text begins with the LAN set's definition.
        EXPECT_EQ(0u, inputs[0].second.find(std::string("create HS_UP_LAN bitmap:ip,mac range ") +
                                            c.range + " counters\n"))
            << c.memory;
        const std::string lan = "filter add dev br-lan parent ffff: protocol ip prio 50 handle ";
        EXPECT_NE(std::string::npos,
                  inputs[1].second.find(lan + c.last_table + ": u32 divisor 256\n"))
            << c.memory;
        // No table past the last one is created, in any form of the handle.
        EXPECT_EQ(std::string::npos, inputs[1].second.find(lan + c.beyond + ":")) << c.memory;
    }
}

TEST_F(CaptiveChainsTest, LargeRouterRedirectsHttpsByTheSetting) {
    // The two PRE_LOGOFF rows differ in blanks after the chain name; the expected strings keep
    // them exactly.
    const std::string logoff443 = "iptables -t nat -I PRE_LOGOFF   " + CT +
                                  "-p 6 --dport 443 --dst 1.0.0.0 -j REDIRECT --to-port 8082";
    const std::string portal443 = "iptables -t nat -I PRE_LOGOFF " + CT +
                                  "-p 6 --dport 443 --dst 10.200.0.1 -j REDIRECT --to-port 8082";
    const std::string ranges = HSINIT_A + "-p 6 --dport 81:442 -j REDIRECT --to-ports 84";
    const std::string port80 = HSINIT_A + "-p 6 --dport 80 -j REDIRECT --to-port 8081";

    // With the setting on, every port-443 connection goes to 8082. That row sits between the
    // port-80 row and the 81:442 range.
    use_large_router(1);
    DoNAT(garden, devices);
    Commands on = fake.commands();
    EXPECT_EQ((Commands{port80, HSINIT_A + "-p 6 --dport 443 -j REDIRECT --to-ports 8082", ranges}),
              slice(on, port80, 3));
    EXPECT_EQ((Commands{logoff443, portal443}), slice(on, logoff443, 2));
    // The length of the small list plus the three port-443 rows, twelve walled-garden commands
    // (six for each of two addresses) and kChainsStand.
    EXPECT_EQ(kSmallDoNAT.size() + 3 + 12 + kChainsStand.size(), on.size());

    fake.clear();
    // With the setting off, only connections to the portal address on port 443 go to 8082, and the
    // rest go to 84.
    use_large_router(0);
    DoNAT(garden, devices);
    Commands off = fake.commands();
    EXPECT_EQ(
        (Commands{port80, HSINIT_A + "-p 6 --dport 443 -d 10.200.0.1 -j REDIRECT --to-ports 8082",
                  HSINIT_A + "-p 6 --dport 443 -j REDIRECT --to-ports 84", ranges}),
        slice(off, port80, 4));
    // The PRE_LOGOFF port-443 rows are the same under either setting.
    EXPECT_EQ((Commands{logoff443, portal443}), slice(off, logoff443, 2));
}

TEST_F(CaptiveChainsTest, OpenGuestNetworksOnTwoRadiosReachOnlyTheirGateway) {
    daemon_state().wireless_interfaces = {"wlan0", "wlan1"};
    // An unencrypted guest network makes each accept name the network's gateway as the other end,
    // so a guest reaches only that address.
    fake.script_output("uci -q get wireless.guest0.encryption", "none\n");
    DoNAT(garden, devices);
    const std::string first =
        "iptables -t nat -I PRE_HSDEV -s 192.168.55.0/24 -i wlan0-1 -d "
        "192.168.55.1 -j ACCEPT";
    // Eight gateway-bound accepts, two for each direction per network, then the three
    // anti-spoofing drops of the LAN and both guest devices.
    EXPECT_EQ(
        (Commands{first,
                  "iptables -t nat -I POST_HSDEV -d 192.168.55.0/24 -o wlan0-1 -s 192.168.55.1 "
                  "-j ACCEPT",
                  "iptables -I FORW_HSDEV -s 192.168.55.0/24 -i wlan0-1 -d 192.168.55.1 -j ACCEPT",
                  "iptables -I FORW_HSDEV -d 192.168.55.0/24 -o wlan0-1 -s 192.168.55.1 -j ACCEPT",
                  "iptables -t nat -I PRE_HSDEV -s 192.168.56.0/24 -i wlan1-1 -d 192.168.56.1 -j "
                  "ACCEPT",
                  "iptables -t nat -I POST_HSDEV -d 192.168.56.0/24 -o wlan1-1 -s 192.168.56.1 "
                  "-j ACCEPT",
                  "iptables -I FORW_HSDEV -s 192.168.56.0/24 -i wlan1-1 -d 192.168.56.1 -j ACCEPT",
                  "iptables -I FORW_HSDEV -d 192.168.56.0/24 -o wlan1-1 -s 192.168.56.1 -j ACCEPT",
                  "iptables -I FORW_HSDEV -i br-lan ! -s 10.200.0.0/16 -j DROP",
                  "iptables -I FORW_HSDEV -i wlan0-1 ! -s 192.168.55.0/24 -j DROP",
                  "iptables -I FORW_HSDEV -i wlan1-1 ! -s 192.168.56.0/24 -j DROP"}),
        slice(fake.commands(), first, 11));
    // The second radio's guest device also gets its own HTB root.
    EXPECT_TRUE(has(fake.commands(), "tc qdisc add dev wlan1-1 root handle 1: htb default 30"));
}

// Guest network i is 192.168.(55 + i).0/24 however many radios there are.
TEST_F(CaptiveChainsTest, TheSixthRadiosGuestNetworkIsAnAddress) {
    daemon_state().wireless_interfaces = {"wlan0", "wlan1", "wlan2", "wlan3", "wlan4", "wlan5"};
    DoNAT(garden, devices);
    EXPECT_TRUE(has(fake.commands(),
                    "iptables -t nat -I PRE_HSDEV -s 192.168.60.0/24 -i wlan5-1 -j ACCEPT"));
}

// For each scripted answer to the DHCP option query, the list of DNS servers that get a forward
// accept. An answer with only a newline falls back to the router's LAN address. The third answer
// yields only 9.9.9.9.
TEST_F(CaptiveChainsTest, DnsListFallsBackAndFilteringDropsForwardAccepts) {
    struct Case {
        ScriptedResult answer;
        Commands dns;
    } cases[] = {
        {ScriptedResult{0, "\n"}, {"10.200.0.1"}},
        {ScriptedResult{0, "", false, true}, {}},
        {ScriptedResult{0, "6,1.1.1.1;reboot,9.9.9.9\n"}, {"9.9.9.9"}},
    };
    for (const Case& c : cases) {
        // A local env installed over the fixture's for one pass, so each case records only its own
        // DoNAT and gets its own scripted answer.
        RecordingEnv local;
        ScopedEnv scoped_local{local};
        local.script("uci -q get dhcp.lan.dhcp_option", c.answer);
        DoNAT(garden, devices);
        const std::string forward = "iptables -I FORW_HSINIT -p 17  --sport 1024:65535  -d ";
        Commands dns;
        for (const std::string& command : local.commands()) {
            // Takes the word after the prefix, up to the next blank: the server address of each
            // port-53 forward accept.
            if (command.rfind(forward, 0) == 0 && command.find("--dport 53 ") != std::string::npos)
                dns.push_back(command.substr(forward.size(),
                                             command.find(' ', forward.size()) - forward.size()));
        }
        EXPECT_EQ(c.dns, dns);
    }
    // With DNS web filtering on, no port-53 forward accept is installed at all; the fixture's
    // answer would otherwise give two.
    auto filtering = std::make_shared<Settings>(*settings);
    filtering->dns_web_filtering = 1;
    settings_make_current(filtering);
    DoNAT(garden, devices);
    for (const std::string& command : fake.commands()) {
        EXPECT_EQ(std::string::npos, command.find("--dport 53 -m conntrack")) << command;
    }
}

TEST_F(CaptiveChainsTest, WhitelistFilesAddAcceptsAndDeviceMacs) {
    std::ofstream(garden) << "#TOLVARINMESH\n  10.1.2.3 \r\n*.example.com\n\n";
    // A dash-separated MAC, an address, a five-byte MAC and a comment. Only the first two are
    // taken.
    std::ofstream(devices) << "AA-BB-CC-DD-EE-FF\n10.200.0.50\nAA:BB:CC:DD:EE\n# tag\n";
    DoNAT(garden, devices);
    // Order at the end of DoNAT: the login host, the RADIUS server, the device addresses' set
    // input, the garden address, then kChainsStand.
    Commands tail = walled_garden("-I", "198.51.100.7") + walled_garden("-I", "192.0.2.10") +
                    Commands{"ipset -exist restore"} + walled_garden("-I", "10.1.2.3") +
                    kChainsStand;
    Commands all = fake.commands();
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(tail, Commands(all.end() - tail.size(), all.end()));
    const std::pair<std::string, std::string> device_accepts{"ipset -exist restore",
                                                             "add HS_DEVICES 10.200.0.50\n"};
    // The device address goes into HS_DEVICES through the last ipset input.
    EXPECT_EQ(device_accepts, fake.inputs().back());
    // The MAC is stored lowercase with colons; the log line shows it.
    EXPECT_TRUE(fake.logged("TolvarinMeshInf: 0: ADDED MAC 'aa:bb:cc:dd:ee:ff' IN WHITELIST"));
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    EXPECT_EQ(1u, device_whitelist_count());
    ASSERT_NE(nullptr, device_whitelist_find("aa:bb:cc:dd:ee:ff"));
}

// Absent files give the same commands as files with no entries.
TEST_F(CaptiveChainsTest, MissingWhitelistFilesAreSkipped) {
    DoNAT(dir.file("absent.txt"), dir.file("absent2.txt"));
    EXPECT_EQ(kSmallDoNAT + walled_garden("-I", "198.51.100.7") +
                  walled_garden("-I", "192.0.2.10") + kChainsStand,
              fake.commands());
}

// The login host is the first RADIUS server's address, so that address is whitelisted once. The
// second server gets its 1812 accept but no walled-garden accept.
TEST_F(CaptiveChainsTest, LoginHostThatIsTheRadiusServerIsWhitelistedOnce) {
    daemon_state().login_page_host = "192.0.2.10";
    auto two = std::make_shared<Settings>(*settings);
    two->rad_server2 = "192.0.2.11";
    settings_make_current(two);
    DoNAT(garden, devices);
    Commands all = fake.commands();
    Commands base = walled_garden("-I", "192.0.2.10") + kChainsStand;
    EXPECT_EQ(base, Commands(all.end() - base.size(), all.end()));
    EXPECT_FALSE(has(all, "iptables -I FORW_WHITELIST -d 192.0.2.11 -j ACCEPT"));
    EXPECT_TRUE(has(all, HSINIT_A + "-p 17 -d 192.0.2.11 --dport 1812 -j ACCEPT"));
}

// A row of each RADIUS server is issued for every server before the next
// row comes, at installation and at removal alike.
TEST_F(CaptiveChainsTest, ServerRowsFollowOneAnotherInBothDirections) {
    auto two = std::make_shared<Settings>(*settings);
    two->rad_server2 = "192.0.2.11";
    settings_make_current(two);
    // Runs DoNAT and then UndoNAT. The remembered plan from the DoNAT leaves its rows for the
    // UndoNAT pass to delete.
    for (const bool install : {true, false}) {
        fake.clear();
        if (install) {
            DoNAT(garden, devices);
        } else {
            UndoNAT(LanAfterUndo::open, garden, devices);
        }
        const std::string hsinit = install ? HSINIT_A : HSINIT_D;
        const std::string input = install ? "iptables -I INPUT " : "iptables -D INPUT ";
        // Deletions carry QUIET and installs do not. The 1813 and 3799 rows are quiet deletions in
        // both passes.
        const std::string end = install ? "" : QUIET;
        const std::string radius = hsinit + "-p 17 -d 192.0.2.10 --dport 1812 -j ACCEPT" + end;
        // Each row comes for both servers before the next row: 1812, 1813, then 3799.
        EXPECT_EQ((Commands{radius, hsinit + "-p 17 -d 192.0.2.11 --dport 1812 -j ACCEPT" + end,
                            HSINIT_D + "-p 17 -d 192.0.2.10 --dport 1813 -j ACCEPT" + QUIET,
                            HSINIT_D + "-p 17 -d 192.0.2.11 --dport 1813 -j ACCEPT" + QUIET,
                            HSINIT_D + "-p 17 -d 192.0.2.10 --dport 3799 -j ACCEPT" + QUIET,
                            HSINIT_D + "-p 17 -d 192.0.2.11 --dport 3799 -j ACCEPT" + QUIET}),
                  slice(fake.commands(), radius, 6))
            << install;
        // The Disconnect-Request accepts follow the same order, PRE_HSINIT for both servers before
        // INPUT for both.
        const std::string disconnect =
            hsinit + "-p 17 -s 192.0.2.10 -i eth1 --dport 3799 -j ACCEPT" + end;
        EXPECT_EQ((Commands{disconnect,
                            hsinit + "-p 17 -s 192.0.2.11 -i eth1 --dport 3799 -j ACCEPT" + end,
                            input + "-p 17 -s 192.0.2.10 -i eth1 --dport 3799 -j ACCEPT" + end,
                            input + "-p 17 -s 192.0.2.11 -i eth1 --dport 3799 -j ACCEPT" + end}),
                  slice(fake.commands(), disconnect, 4))
            << install;
    }
}

TEST_F(CaptiveChainsTest, UndoNATDeletesThePort443RowsOfTheSetting) {
    const std::string port80 = HSINIT_D + "-p 6 --dport 80 -j REDIRECT --to-port 8081" + QUIET;
    const std::string ranges = HSINIT_D + "-p 6 --dport 81:442 -j REDIRECT --to-ports 84" + QUIET;
    // For each setting, the port-443 rows its DoNAT installed, which UndoNAT must delete between
    // the port-80 row and the 81:442 range.
    const struct {
        int https_redir;
        Commands rows;
    } cases[] = {
        {1, {HSINIT_D + "-p 6 --dport 443 -j REDIRECT --to-ports 8082" + QUIET}},
        {0,
         {HSINIT_D + "-p 6 --dport 443 -d 10.200.0.1 -j REDIRECT --to-ports 8082" + QUIET,
          HSINIT_D + "-p 6 --dport 443 -j REDIRECT --to-ports 84" + QUIET}},
    };
    for (const auto& c : cases) {
        // DoNAT runs under the setting before the recording is cleared, so the UndoNAT checked
        // below follows what that DoNAT installed.
        use_large_router(c.https_redir);
        DoNAT(garden, devices);
        fake.clear();
        UndoNAT(LanAfterUndo::open, garden, devices);
        EXPECT_EQ(Commands{port80} + c.rows + Commands{ranges},
                  slice(fake.commands(), port80, c.rows.size() + 2))
            << c.https_redir;
    }
}

// The full UndoNAT of the small router when no DoNAT plan is remembered: the DNS option query,
// IPv6 chains, hotspot chains, mangle rules and sets, PRE_HSINIT rows, chain removals, the FORWARD
// policy back to ACCEPT, FORW_HSINIT, the router firewall's rules where missing, and the qdiscs.
// SetUp scripts every "-C" check to fail, so each of those rules is appended.
const Commands kSmallUndoNATChains = {
    "uci -q get dhcp.lan.dhcp_option",
    "ip6tables -D FORWARD -j FORW_HSDEV" + QUIET,
    "ip6tables --flush FORW_HSDEV" + QUIET,
    "ip6tables -X FORW_HSDEV" + QUIET,
    "ip6tables -t nat -D PREROUTING -j PRE_HSDNS" + QUIET,
    "ip6tables -t nat --flush PRE_HSDNS" + QUIET,
    "ip6tables -t nat -X PRE_HSDNS" + QUIET,
    "iptables -t nat -D PREROUTING -j PRE_HSDEV" + QUIET,
    "iptables -t nat --flush PRE_HSDEV" + QUIET,
    "iptables -t nat -X PRE_HSDEV" + QUIET,
    "iptables -t nat -D POSTROUTING -j POST_HSDEV" + QUIET,
    "iptables -t nat --flush POST_HSDEV" + QUIET,
    "iptables -t nat -X POST_HSDEV" + QUIET,
    "iptables -D FORWARD -j FORW_HSDEV" + QUIET,
    "iptables --flush FORW_HSDEV" + QUIET,
    "iptables -X FORW_HSDEV" + QUIET,
    "iptables -t mangle -D PREROUTING -m set --match-set HS_UP src,src" + QUIET,
    "iptables -t mangle -D POSTROUTING -j SET --map-set HS_DOWN dst --map-prio" + QUIET,
    "ipset destroy HS_UP" + QUIET,
    "ipset destroy HS_UP_LAN" + QUIET,
    "ipset destroy HS_UP_GUEST" + QUIET,
    "ipset destroy HS_DOWN" + QUIET,
    "ipset destroy HS_DEVICES" + QUIET,
    "ipset destroy HS_DEV_UP" + QUIET,
    "ipset destroy HS_DEV_UP_LAN" + QUIET,
    "ipset destroy HS_DEV_UP_GUEST" + QUIET,
    "ipset destroy HS_DEV_DOWN" + QUIET,
    HSINIT_D + "-p 6 --dport 22 -i eth1 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 --dport 4445 -i eth1 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 --dport 4446 -i eth1 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 6 -d 10.200.0.1 --dport 22 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 6 -d 10.200.0.1 --dport 8080 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 --dport 67 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 -d 192.0.2.10 --dport 1812 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 -d 192.0.2.10 --dport 1813 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 -d 192.0.2.10 --dport 3799 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 17 --dport 53 -j REDIRECT --to-ports 8053" + QUIET,
    HSINIT_D + "-p 17 -s 192.0.2.10 -i eth1 --dport 3799 -j ACCEPT" + QUIET,
    "iptables -D INPUT -p 17 -s 192.0.2.10 -i eth1 --dport 3799 -j ACCEPT" + QUIET,
    HSINIT_D + "-p 6 --dport 1:21 -j REDIRECT --to-ports 84" + QUIET,
    HSINIT_D + "-p 6 --dport 23:79 -j REDIRECT --to-ports 84" + QUIET,
    HSINIT_D + "-p 6 --dport 80 -j REDIRECT --to-port 8081" + QUIET,
    HSINIT_D + "-p 6 --dport 81:442 -j REDIRECT --to-ports 84" + QUIET,
    HSINIT_D + "-p 6 --dport 444:8080 -j REDIRECT --to-ports 84" + QUIET,
    HSINIT_D + "-p 6 --dport 8083:65535 -j REDIRECT --to-ports 84" + QUIET,
    HSINIT_D + "-p 17 --dport 1:65535 -j REDIRECT --to-ports 84" + QUIET,
    "iptables -t nat -D PRE_LOGOFF " + CT +
        "-p 6 --dport 80 --dst 1.0.0.0 -j REDIRECT --to-port 8081" + QUIET,
    "iptables -t nat -D PREROUTING -j PRE_HSINIT" + QUIET,
    "iptables -t nat --flush PRE_HSINIT" + QUIET,
    "iptables -t nat -X PRE_HSINIT" + QUIET,
    "iptables -t nat -D PREROUTING -j PRE_LOGOFF" + QUIET,
    "iptables -t nat --flush PRE_LOGOFF" + QUIET,
    "iptables -t nat -X PRE_LOGOFF" + QUIET,
    "iptables -P FORWARD ACCEPT",
    "iptables -D FORW_HSINIT -p 17  --sport 1024:65535  -d 8.8.8.8 --dport 53 -m conntrack "
    "--ctstate NEW,ESTABLISHED -j ACCEPT" +
        QUIET,
    "iptables -D FORW_HSINIT -p 17  --sport 1024:65535  -d 8.8.4.4 --dport 53 -m conntrack "
    "--ctstate NEW,ESTABLISHED -j ACCEPT" +
        QUIET,
    "iptables -D FORW_HSINIT -p 17  --sport 1024:65535 -d 192.0.2.10 --dport 3799 -m conntrack "
    "--ctstate NEW,ESTABLISHED -j ACCEPT" +
        QUIET,
    "iptables -D FORW_HSINIT -p 17  --sport 1024:65535  --dport 3799 -m conntrack --ctstate "
    "NEW,ESTABLISHED -j ACCEPT" +
        QUIET,
    "iptables -D FORW_HSINIT -p 17  --sport 53  --dport 1024:65535 -m conntrack --ctstate "
    "ESTABLISHED -j ACCEPT" +
        QUIET,
    "iptables -D FORW_HSINIT -p 17  --sport 3799  --dport 1024:65535 -m conntrack --ctstate "
    "ESTABLISHED -j ACCEPT" +
        QUIET,
    "iptables -D FORWARD -j FORW_HSINIT" + QUIET,
    "iptables --flush FORW_HSINIT" + QUIET,
    "iptables -X FORW_HSINIT" + QUIET,
    // Each of the router firewall's rules back, where it is missing.
    "iptables -C FORWARD " + kRouterForwardRules[0],
    "iptables -A FORWARD " + kRouterForwardRules[0],
    "iptables -C FORWARD " + kRouterForwardRules[1],
    "iptables -A FORWARD " + kRouterForwardRules[1],
    "iptables -C FORWARD " + kRouterForwardRules[2],
    "iptables -A FORWARD " + kRouterForwardRules[2],
    "iptables -C FORWARD " + kRouterForwardRules[3],
    "iptables -A FORWARD " + kRouterForwardRules[3],
    "iptables -C FORWARD " + kRouterForwardRules[4],
    "iptables -A FORWARD " + kRouterForwardRules[4],
    "tc qdisc del dev br-lan handle ffff: ingress" + QUIET,
    "tc qdisc del dev br-lan root handle 1: htb default 30" + QUIET,
    "tc qdisc del dev wlan0-1 handle ffff: ingress" + QUIET,
    "tc qdisc del dev wlan0-1 root handle 1: htb default 30" + QUIET,
};

// A reloaded daemon that did not install the chains itself removes what
// the inputs name now.
TEST_F(CaptiveChainsTest, UndoNATWithoutDoNATRemovesChainsRootsAndWalledGarden) {
    // No DoNAT ran in this process, so UndoNAT works from the files and settings as they stand
    // now.
    std::ofstream(garden) << "10.1.2.3\nwww.example.com\n";
    std::ofstream(devices) << "AA-BB-CC-DD-EE-FF\n10.200.0.50\n";
    {
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        // An entry made as if an earlier run had loaded the device file; UndoNAT must leave the
        // whitelist empty.
        device_whitelist_add("aa:bb:cc:dd:ee:ff", "");
    }
    UndoNAT(LanAfterUndo::open, garden, devices);
    // Walled-garden deletions follow the chains: the login host, the RADIUS server, the device
    // address, then the garden address.
    Commands expected = kSmallUndoNATChains + walled_garden("-D", "198.51.100.7") +
                        walled_garden("-D", "192.0.2.10") + walled_garden("-D", "10.200.0.50") +
                        walled_garden("-D", "10.1.2.3");
    EXPECT_EQ(expected, fake.commands());
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    EXPECT_EQ(0u, device_whitelist_count());
}

// The hotspot stays enabled: the LAN's guard stands, in both families,
// before anything of the captive chains goes.
TEST_F(CaptiveChainsTest, UndoNATKeepingTheLanClosedPutsItsGuardUpFirst) {
    // DoNAT first, so UndoNAT uses the remembered plan and needs no DHCP option query.
    DoNAT(garden, devices);
    fake.clear();
    Commands guard;
    for (const std::string tool : {"iptables", "ip6tables"}) {
        for (const char* device : {"br-lan", "wlan0-1"}) {
            // Every check of the guard reports missing, so each rule is added after its check.
            fake.script_status(tool + " -C FORW_HSCLOSED -i " + device + " -j DROP", 1);
        }
        fake.script_status(tool + " -C FORWARD -j FORW_HSCLOSED", 1);
        // For each family: create the chain, check-then-append a DROP for each hotspot device, and
        // check-then-insert the jump from FORWARD.
        guard = guard + Commands{tool + " -N FORW_HSCLOSED",
                                 tool + " -C FORW_HSCLOSED -i br-lan -j DROP",
                                 tool + " -A FORW_HSCLOSED -i br-lan -j DROP",
                                 tool + " -C FORW_HSCLOSED -i wlan0-1 -j DROP",
                                 tool + " -A FORW_HSCLOSED -i wlan0-1 -j DROP",
                                 tool + " -C FORWARD -j FORW_HSCLOSED",
                                 tool + " -I FORWARD -j FORW_HSCLOSED"};
    }
    UndoNAT(LanAfterUndo::closed, garden, devices);
    // The guard of both families comes before the chains' removal, which here lacks the uci query
    // because the plan is remembered.
    EXPECT_EQ(guard + Commands(kSmallUndoNATChains.begin() + 1, kSmallUndoNATChains.end()) +
                  walled_garden("-D", "198.51.100.7") + walled_garden("-D", "192.0.2.10"),
              fake.commands());
}

// The lists, the RADIUS server, the login host's address and the WAN device all change after
// DoNAT. UndoNAT must still delete exactly what was installed.
TEST_F(CaptiveChainsTest, UndoNATRemovesWhatDoNATInstalledThoughTheInputsChanged) {
    dir.write("whitelist.txt", "10.1.2.3\n");
    dir.write("devwhitelist.txt", "AA-BB-CC-DD-EE-FF\n10.200.0.50\n");
    DoNAT(garden, devices);
    // Meanwhile the administrator edits both lists and the RADIUS server, the
    // login host moves to another address and the WAN port changes.
    dir.write("whitelist.txt", "10.9.9.9\n");
    dir.write("devwhitelist.txt", "AA-BB-CC-DD-EE-01\n10.200.0.51\n");
    auto changed = std::make_shared<Settings>(*settings);
    changed->rad_server = "192.0.2.20";
    settings_make_current(changed);
    set_host_resolver([](const std::string&) { return std::vector<std::string>{"198.51.100.8"}; });
    set_wan_interface_name("eth9");
    fake.clear();

    UndoNAT(LanAfterUndo::open, garden, devices);
    Commands expected = Commands(kSmallUndoNATChains.begin() + 1, kSmallUndoNATChains.end()) +
                        walled_garden("-D", "198.51.100.7") + walled_garden("-D", "192.0.2.10") +
                        walled_garden("-D", "10.200.0.50") + walled_garden("-D", "10.1.2.3");
    EXPECT_EQ(expected, fake.commands());
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    EXPECT_EQ(0u, device_whitelist_count());
}

// A reload's UndoNAT comes before its DoNAT: the router firewall's rules are
// in place, and a second copy of them would outlast the DoNAT's deletions
// and let captive clients through.
TEST_F(CaptiveChainsTest, UndoNATPutsBackOnlyTheRouterFirewallRulesThatAreMissing) {
    // The first four checks now succeed, so only the fifth rule, still scripted to fail its check,
    // is appended.
    for (int i = 0; i < 4; ++i) fake.rescript("iptables -C FORWARD " + kRouterForwardRules[i], {});
    UndoNAT(LanAfterUndo::open, garden, devices);
    Commands appended;
    for (const std::string& command : fake.commands()) {
        if (command.rfind("iptables -A FORWARD ", 0) == 0) appended.push_back(command);
    }
    EXPECT_EQ(Commands{"iptables -A FORWARD " + kRouterForwardRules[4]}, appended);
}

TEST_F(CaptiveChainsTest, CloudAddressesWhitelistedAtStartUpStay) {
    set_host_resolver([](const std::string&) { return std::vector<std::string>{"203.0.113.7"}; });
    dir.write("whitelist.txt", "192.0.2.1\n10.1.2.3\n");
    DoNAT(garden, devices);
    fake.clear();
    UndoNAT(LanAfterUndo::open, garden, devices);
    Commands all = fake.commands();
    EXPECT_FALSE(has(all, "iptables -D FORW_WHITELIST -d 203.0.113.7 -j ACCEPT" + QUIET));
    EXPECT_FALSE(has(all, "iptables -D FORW_WHITELIST -d 192.0.2.1 -j ACCEPT" + QUIET));
    EXPECT_TRUE(has(all, "iptables -D FORW_WHITELIST -d 192.0.2.10 -j ACCEPT" + QUIET));
    EXPECT_TRUE(has(all, "iptables -D FORW_WHITELIST -d 10.1.2.3 -j ACCEPT" + QUIET));
}

// UndoNAT without a DoNAT on a large router with filtering on and the HTTPS redirection off.
TEST_F(CaptiveChainsTest, UndoNATOnLargeRouterWithFilteringKeepsDnsAccepts) {
    use_large_router(0);
    auto filtering = std::make_shared<Settings>(*current_settings());
    filtering->dns_web_filtering = 1;
    settings_make_current(filtering);
    UndoNAT(LanAfterUndo::open, garden, devices);
    Commands all = fake.commands();
    // With filtering on there is no port-53 redirection to delete.
    EXPECT_FALSE(has(all, HSINIT_D + "-p 17 --dport 53 -j REDIRECT --to-ports 8053" + QUIET));
    const std::string port80 = HSINIT_D + "-p 6 --dport 80 -j REDIRECT --to-port 8081" + QUIET;
    EXPECT_EQ(
        (Commands{port80,
                  HSINIT_D + "-p 6 --dport 443 -d 10.200.0.1 -j REDIRECT --to-ports 8082" + QUIET,
                  HSINIT_D + "-p 6 --dport 443 -j REDIRECT --to-ports 84" + QUIET}),
        slice(all, port80, 3));
    // The large router's PRE_LOGOFF port-443 row is deleted after PRE_HSINIT is gone and before
    // PRE_LOGOFF's jump.
    const std::string flush = "iptables -t nat -X PRE_HSINIT" + QUIET;
    EXPECT_EQ((Commands{flush,
                        "iptables -t nat -D PRE_LOGOFF " + CT +
                            "-p 6 --dport 443 --dst 1.0.0.0 -j REDIRECT --to-port 8082" + QUIET,
                        "iptables -t nat -D PREROUTING -j PRE_LOGOFF" + QUIET}),
              slice(all, flush, 3));
}

TEST_F(CaptiveChainsTest, UndoNATEndsEveryActiveSessionFirst) {
    // The controller link is marked active for this test, and the broadcast hook is checked below.
    daemon_state().controller_active = 1;
    std::vector<std::string> stops, broadcasts;
    TeardownHooks hooks;
    hooks.accounting_stop = [&](const Session& s) {
        stops.push_back(s.user_name.value_or("") + "@" + s.address);
    };
    hooks.broadcast_logout = [&](const Session& s) { broadcasts.push_back(s.mac); };
    install_teardown_hooks(hooks);
    // ann logs in; bob is only adopted into the table. With the active count set to 1, only ann
    // gets a Stop and a broadcast.
    session_login("ann", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "2048kbit", "512kbit", 0,
                  0, 0, 0, "N/A");
    session_adopt("bob", "10.200.0.6", "AA-BB-CC-DD-EE-06", "1kbit", "1kbit", 0, 0, 0, 0, "N/A");
    session_set_active_count(1);
    UndoNAT(LanAfterUndo::open, garden, devices);
    EXPECT_EQ(std::vector<std::string>{"ann@10.200.0.5"}, stops);
    EXPECT_EQ(std::vector<std::string>{"AA-BB-CC-DD-EE-05"}, broadcasts);
    EXPECT_EQ(0, session_active_count());
    EXPECT_TRUE(session_active_copies().empty());
    // ann's slot stays in the table but is no longer in use.
    EXPECT_EQ(0, session_copy(session_find_by_ip("10.200.0.5"))->in_use);

    // The counters' listing, one removal of the client's elements and
    // shaping, then the chains.
    EXPECT_EQ((std::vector<std::string>{"remove 10.200.0.5 0xd 0x426b"}), removals);
    Commands all = fake.commands();
    const Commands removal{"ipset -exist restore", "tc -force -batch -"};
    // One counters' listing, two removal commands, the full UndoNAT chains list and six
    // walled-garden deletions (three for each of two addresses).
    ASSERT_EQ(1 + removal.size() + kSmallUndoNATChains.size() + 6, all.size());
    EXPECT_EQ("ipset save", all.front());
    Commands removal_run(all.begin() + 1, all.begin() + 1 + removal.size());
    // The test does not fix the order of the two removal commands, so they are compared sorted.
    std::sort(removal_run.begin(), removal_run.end());
    EXPECT_EQ(removal, removal_run);
    EXPECT_EQ(kSmallUndoNATChains.front(), all[1 + removal.size()]);
    // ann's upload and download elements are deleted from the sets in one input.
    const std::pair<std::string, std::string> deletion{
        "ipset -exist restore", "del HS_UP_LAN 10.200.0.5\ndel HS_DOWN 10.200.0.5\n"};
    const auto inputs = fake.inputs();
    EXPECT_NE(inputs.end(), std::find(inputs.begin(), inputs.end(), deletion));
}

// Runs `during_listing` while the counters are listed, as another thread
// would at that moment.
class ListingEnv : public RecordingEnv {
  public:
    // Matches only the exact argv of "ipset save", runs the hook, then records and answers as the
    // base class does.
    std::optional<std::string> read_program_output(const std::vector<std::string>& argv,
                                                   size_t max_bytes) override {
        if (argv == std::vector<std::string>{"ipset", "save"} && during_listing) during_listing();
        return RecordingEnv::read_program_output(argv, max_bytes);
    }
    std::function<void()> during_listing;
};

// Checks that a session which took the address while UndoNAT was listing is not ended.
TEST_F(CaptiveChainsTest, UndoNATLeavesASessionThatLoggedInMeanwhile) {
    ListingEnv listing_env;
    ScopedEnv scoped_listing{listing_env};
    session_login("ann", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "2048kbit", "512kbit", 0,
                  0, 0, 0, "N/A");
    session_set_active_count(1);
    // While UndoNAT lists the counters for ann's Stop, ann logs out (with a
    // Stop of its own) and bob logs in at the same address.
    listing_env.during_listing = [&] {
        // ann's slot is reset and bob logs in at the same address before the listing returns.
        session_reset(session_find_by_ip("10.200.0.5"));
        session_login("bob", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-06", "1024kbit", "512kbit",
                      0, 0, 0, 0, "N/A");
    };
    std::vector<std::string> stops;
    TeardownHooks hooks;
    hooks.accounting_stop = [&](const Session& s) { stops.push_back(s.user_name.value_or("")); };
    install_teardown_hooks(hooks);
    UndoNAT(LanAfterUndo::open, garden, devices);
    std::optional<Session> slot = session_copy(session_find_by_ip("10.200.0.5"));
    // bob stays active, with no removal and no Stop, since ann's own logout already made hers.
    EXPECT_TRUE(session_active(*slot));
    EXPECT_EQ("bob", slot->user_name);
    EXPECT_EQ(1, session_active_count());
    EXPECT_TRUE(removals.empty());
    EXPECT_TRUE(stops.empty());
}

// Three sessions with 1000 bytes down and 100 up already counted. Their Stops take the counters
// from one listing of the sets.
TEST_F(CaptiveChainsTest, UndoNATStopsCountToTheEndFromOneListing) {
    std::map<std::string, Session> stops;
    TeardownHooks hooks;
    hooks.accounting_stop = [&](const Session& s) { stops[s.address] = s; };
    install_teardown_hooks(hooks);
    const struct {
        const char* address;
        // The lines of the listing that belong to this address.
        const char* listed;  // its elements in the listing
        uint64_t download, upload;
    } cases[] = {
        {"10.200.0.5",
         "add HS_UP_LAN 10.200.0.5,aa:bb:cc:dd:ee:05 packets 9 bytes 700\n"
         "add HS_DOWN 10.200.0.5 packets 9 bytes 5000 skbprio 1:d\n",
         5000, 700},
        // Counters below what was reported are not this session's.
        {"10.200.0.6",
         "add HS_UP_LAN 10.200.0.6,aa:bb:cc:dd:ee:06 packets 1 bytes 50\n"
         "add HS_DOWN 10.200.0.6 packets 1 bytes 400 skbprio 1:e\n",
         1000, 100},
        {"10.200.0.7", "", 1000, 100},
    };
    std::string listing =
        "create HS_UP_LAN bitmap:ip,mac range 10.200.0.0/24 counters\n"
        "create HS_DOWN hash:ip counters skbinfo\n";
    for (const auto& c : cases) {
        // The last pass counted 1000 bytes down and 100 up, at the login.
        session_update(*session_login("ann", c.address, c.address, "AA-BB-CC-DD-EE-05", "2048kbit",
                                      "512kbit", 0, 0, 0, 0, "N/A"),
                       [](Session& s) {
                           s.download_total = 1000;
                           s.upload_total = 100;
                       });
        listing += c.listed;
    }
    fake.script_output("ipset save", listing);
    // 12000 more on the monotonic clock gives time_used 12 in each Stop.
    fake.monotonic += 12000;
    // ann at .5 is listed above what was counted, so she reports 5000 and 700. The counters at .6
    // are below it and the old totals stay. Nothing is listed for .7, so its totals stay too.
    UndoNAT(LanAfterUndo::open, garden, devices);
    for (const auto& c : cases) {
        ASSERT_EQ(1u, stops.count(c.address)) << c.address;
        const Session& stop = stops[c.address];
        EXPECT_EQ(c.download, stop.download_total) << c.address;
        EXPECT_EQ(c.upload, stop.upload_total) << c.address;
        EXPECT_EQ(12, stop.time_used) << c.address;
    }
    const Commands all = fake.commands();
    // One listing serves every session, and no set is restored.
    EXPECT_EQ(1, std::count(all.begin(), all.end(), "ipset save"));
    EXPECT_EQ(0, std::count(all.begin(), all.end(), "ipset restore"));
}

// The values a Stop sends, taken from the session fields.
TEST(TeardownSessionValues, StopReportsTheSessionsTotals) {
    Session s;
    s.accounting_session_id =
        "141123221320"
        "42";
    s.user_name = "ann";
    s.mac = "AA-BB-CC-DD-EE-05";
    s.address = "10.200.0.5";
    s.time_used = 125;
    s.download_total = 5000000000ull;
    s.upload_total = 7;
    radius_session_values v = session_radius_values(s);
    // The two literals join into one identifier.
    EXPECT_EQ("14112322132042", v.session_id);
    EXPECT_EQ("ann", v.user_name);
    EXPECT_EQ("AA-BB-CC-DD-EE-05", v.mac);
    // The address as a network-order 32-bit value.
    EXPECT_EQ(htonl(0x0ac80005), v.address);
    EXPECT_EQ(125u, v.time_used);
    // A count above 32 bits comes through whole.
    EXPECT_EQ(5000000000ull, v.download);
    EXPECT_EQ(7u, v.upload);
}

}  // namespace
