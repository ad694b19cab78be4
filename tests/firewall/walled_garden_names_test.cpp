#include "firewall/walled_garden_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "firewall/iptables_backend.h"
#include "firewall/walled_garden_follow.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

const std::string HEADER = "# Written whole by hotspotd: edits here are lost at its next change.\n";

// Addresses, names, wildcards, groups and what an editor or an attacker
// may put in: each junk line is counted once, no name leaves it.
const std::string GARDEN =
    "#FACEBOOK\n"
    "facebook.com\n"
    "*.facebook.com\n"  // the same name as the line before
    "*.FBCDN.net\n"
    "\n"
    "#TOLVARINMESH\n"
    " hotspot.example \r\n"
    "\n"
    "#########\n"
    "198.51.100.20\n"
    "Shop.Example\n"
    "xn--bcher-kva.example\n"
    "shop.example\n"
    "*.\n"                                  // junk: a bare wildcard
    "a..example\n"                          // junk: an empty label
    ".lead.example\n"                       // junk
    "trail.example.\n"                      // junk
    "-dash.example\n"                       // junk: a label ends in '-'
    "under_score.example\n"                 // junk
    "localhost\n"                           // junk: one label
    "10.1.2\n"                              // junk: looks like an address
    "300.1.2.3\n"                           // junk: the last label a number
    "*.*.wild.example\n"                    // junk
    "evil.example/#/10.9.9.9\n"             // junk: would name other sets
    "evil.example\rserver=/#/192.0.2.66\n"  // junk: a line break attack
    "ok.example;server=1.2.3.4\n"           // junk
    + std::string(64, 'a') + ".example\n"   // junk: a label over 63
    + std::string(63, 'b') + ".example\n"   // a label of 63
    + std::string(63, 'c') + "." + std::string(63, 'c') + "." + std::string(63, 'c') + "." +
    std::string(63, 'c') + ".ex\n"  // junk: 258 characters
    + std::string(40, 'd') + "." + std::string(40, 'd') + "." + std::string(40, 'd') + "." +
    std::string(40, 'd') + "." + std::string(40, 'd') + "." + std::string(40, 'd') +
    ".example\n";  // 253 characters

const std::string FULL_DNSMASQ =
    "Dnsmasq version 2.90  Copyright (c) 2000-2024 Simon Kelley\n"
    "Compile time options: IPv6 GNU-getopt no-DBus UBus no-i18n no-IDN DHCP DHCPv6 no-Lua TFTP "
    "conntrack ipset nftset auth cryptohash DNSSEC loop-detect inotify dumpfile\n";

class WalledGardenNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        walled_garden_names_keep_in(&file);
        fake.script_output("dnsmasq --version", FULL_DNSMASQ);
    }
    void TearDown() override { walled_garden_names_keep_in(nullptr); }
    size_t restarts() {
        size_t n = 0;
        for (const std::string& command : fake.commands()) n += command == DNSMASQ_RESTART;
        return n;
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    DnsmasqOwnedFile file{dir.file("hotspotd.conf")};
};

TEST_F(WalledGardenNamesTest, FileBecomesOneSetLineOfItsValidNames) {
    walled_garden_names_follow(dir.write("whitelist.txt", GARDEN));
    const std::string line =
        "ipset=/facebook.com/fbcdn.net/hotspot.example/shop.example/"
        "xn--bcher-kva.example/" +
        std::string(63, 'b') + ".example/" + std::string(40, 'd') + "." + std::string(40, 'd') +
        "." + std::string(40, 'd') + "." + std::string(40, 'd') + "." + std::string(40, 'd') + "." +
        std::string(40, 'd') + ".example/HS_WG_NAMES";
    EXPECT_EQ(HEADER + "# walled-garden\n" + line + "\n", dir.read("hotspotd.conf"));
    EXPECT_EQ(1u, restarts());
    EXPECT_EQ(1u, fake.logs().size());
    EXPECT_TRUE(fake.logged_containing("15 lines of " + dir.file("whitelist.txt") +
                                       " are neither an address nor a host name"));

    // The same names again change nothing; without names the part goes.
    walled_garden_names_follow(dir.file("whitelist.txt"));
    EXPECT_EQ(1u, restarts());
    walled_garden_names_follow(dir.write("whitelist.txt", "#TOLVARINMESH\n#########\n10.1.2.3\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("hotspotd.conf")));
    EXPECT_EQ(2u, restarts());
    // A file that cannot be read changes nothing.
    walled_garden_names_follow(dir.file("absent.txt"));
    EXPECT_EQ(2u, restarts());
}

// A stock dnsmasq would refuse to start on a set line: the names stay off,
// and the log says why.
TEST_F(WalledGardenNamesTest, ADnsmasqWithoutSetSupportGetsNoSetLine) {
    const char* versions[] = {
        "Dnsmasq version 2.90\nCompile time options: IPv6 GNU-getopt no-DBus UBus DHCP DHCPv6 "
        "no-ipset no-nftset auth\n",
        "",
    };
    for (const char* version : versions) {
        fake.reset();
        fake.script_output("dnsmasq --version", version);
        walled_garden_names_follow(dir.write("whitelist.txt", "shop.example\n"));
        EXPECT_FALSE(std::filesystem::exists(dir.file("hotspotd.conf"))) << version;
        EXPECT_EQ(0u, restarts()) << version;
        EXPECT_TRUE(walled_garden_names_current()->empty()) << version;
        EXPECT_TRUE(fake.logged_containing(
            "Walled garden by name off: the router's dnsmasq has no ipset support"))
            << version;
    }
    fake.reset();
    fake.script_output("dnsmasq --version", FULL_DNSMASQ);
    walled_garden_names_follow(dir.file("whitelist.txt"));
    EXPECT_EQ(std::vector<std::string>{"shop.example"}, *walled_garden_names_current());
    EXPECT_EQ(1u, restarts());
}

// The captive DNS server lets the names through as the file has them now.
TEST_F(WalledGardenNamesTest, CurrentNamesFollowTheFile) {
    const std::vector<std::string> names{"shop.example", "cdn.example"};
    walled_garden_names_follow(
        dir.write("whitelist.txt", "Shop.Example\n*.cdn.example\n10.1.2.3\n"));
    ASSERT_TRUE(walled_garden_names_current());
    EXPECT_EQ(names, *walled_garden_names_current());
    walled_garden_names_follow(dir.file("absent.txt"));
    EXPECT_EQ(names, *walled_garden_names_current());
    walled_garden_names_follow(dir.write("whitelist.txt", "10.1.2.3\n"));
    EXPECT_TRUE(walled_garden_names_current()->empty());
}

// Each line stays within what dnsmasq reads; every name is in one line.
TEST_F(WalledGardenNamesTest, ManyNamesAreSplitIntoLinesThatFit) {
    std::vector<std::string> names;
    std::string text;
    for (int i = 0; i < 120; ++i) {
        names.push_back("host-" + std::to_string(i) + ".a-rather-long-domain.example");
        text += names.back() + "\n";
    }
    const std::vector<std::string> lines = walled_garden_names_lines(names, IptablesBackend());
    ASSERT_EQ(5u, lines.size());
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), DNSMASQ_OWNED_LINE_MAX);
        EXPECT_EQ(0u, line.rfind("ipset=/", 0));
        joined += line.substr(7, line.size() - 7 - std::string("HS_WG_NAMES").size());
    }
    std::string expected;
    for (const std::string& name : names) expected += name + "/";
    EXPECT_EQ(expected, joined);
    // A line is filled before the next starts.
    const std::vector<std::string> first(names.begin(), names.begin() + 26);
    EXPECT_EQ(IptablesBackend().walled_garden_names_line(first), lines[0]);

    walled_garden_names_follow(dir.write("whitelist.txt", text));
    EXPECT_EQ(1u, restarts());
    EXPECT_TRUE(fake.logs().empty());
    EXPECT_TRUE(walled_garden_names_lines({}, IptablesBackend()).empty());
}

// The admin page's and the group's changes reach the names, with the
// captive chains down too.
TEST_F(WalledGardenNamesTest, WalledGardenFollowGivesTheNames) {
    walled_garden_follow(dir.write("whitelist.txt", "#########\nAllowed.Example\n"));
    EXPECT_EQ(HEADER + "# walled-garden\nipset=/allowed.example/HS_WG_NAMES\n",
              dir.read("hotspotd.conf"));
}

}  // namespace
