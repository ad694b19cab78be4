/*
 * Tests that whitelisting a host sends the expected iptables commands to a recording environment.
 * For each address, the code first runs three deletions: the NAT prerouting accept and the forward
 * accepts by source and by destination. When adding, it then runs the three matching insertions.
 * Names go through a replaceable resolver that the fixture fakes and records. Bad names, resolver
 * answers that are not addresses, and an unknown action must produce no command at all.
 */
#include "firewall/whitelist_host.h"

#include <gtest/gtest.h>

#include "recording_env.h"

namespace {

// Commands are compared as exact strings, so this prefix keeps one space before -m while the
// insert prefix below keeps two.
const std::string kNatDelete =
    "iptables -t nat -D PRE_WHITELIST -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -d ";
const std::string kNatInsert =
    "iptables -t nat -I PRE_WHITELIST  -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -d ";

// Deletions of accepts that may not be there (a first addition): their
// complaints are not shown.
std::vector<std::string> removal(const std::string& a) {
    return {kNatDelete + a + " -j ACCEPT 2>/dev/null",
            "iptables -D FORW_WHITELIST -s " + a + " -j ACCEPT 2>/dev/null",
            "iptables -D FORW_WHITELIST -d " + a + " -j ACCEPT 2>/dev/null"};
}

std::vector<std::string> addition(const std::string& a) {
    std::vector<std::string> commands = removal(a);
    commands.push_back(kNatInsert + a + " -j ACCEPT");
    commands.push_back("iptables -I FORW_WHITELIST -s " + a + " -j ACCEPT");
    commands.push_back("iptables -I FORW_WHITELIST -d " + a + " -j ACCEPT");
    return commands;
}

class WhitelistHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only portal.example resolves, to two addresses; every other name resolves to nothing,
        // and each name asked is recorded.
        set_host_resolver([this](const std::string& host) {
            asked.push_back(host);
            if (host == "portal.example")
                return std::vector<std::string>{"203.0.113.7", "203.0.113.8"};
            return std::vector<std::string>{};
        });
    }
    // The resolver captures this fixture, so it must not outlive the test.
    void TearDown() override { set_host_resolver(nullptr); }

    RecordingEnv fake;
    // Declared after fake, so it is destroyed before the environment it installed.
    ScopedEnv scoped{fake};
    std::vector<std::string> asked;
};

TEST_F(WhitelistHostTest, AddingRemovesEarlierCopyFirst) {
    whitelist_host(WHITELIST_ADD, "10.1.2.3");
    EXPECT_EQ(addition("10.1.2.3"), fake.commands());
    // A literal address is used as it stands, without a lookup.
    EXPECT_TRUE(asked.empty());
}

TEST_F(WhitelistHostTest, RemovingIssuesTheThreeDeletions) {
    whitelist_host(WHITELIST_REMOVE, "10.1.2.3");
    EXPECT_EQ(removal("10.1.2.3"), fake.commands());
}

TEST_F(WhitelistHostTest, HostNameGetsRulesForEveryResolvedAddress) {
    whitelist_host(WHITELIST_ADD, "portal.example");
    std::vector<std::string> expected = addition("203.0.113.7");
    // Expected commands follow the resolver's answer order, one full addition per address.
    for (const std::string& command : addition("203.0.113.8")) expected.push_back(command);
    EXPECT_EQ(expected, fake.commands());
    EXPECT_EQ(std::vector<std::string>{"portal.example"}, asked);
}

TEST_F(WhitelistHostTest, UnresolvableOrHostileNamesRunNothing) {
    // Covers an unresolvable name, shell separators in a name and after an address, and the empty
    // name.
    for (const char* host : {"nowhere.example", "x;reboot", "", "1.2.3.4;reboot"}) {
        whitelist_host(WHITELIST_ADD, host);
    }
    // 7 is neither WHITELIST_ADD nor WHITELIST_REMOVE.
    whitelist_host(7, "10.1.2.3");
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(WhitelistHostTest, ResolverAnswerThatIsNoAddressIsIgnored) {
    set_host_resolver([](const std::string&) { return std::vector<std::string>{"$(reboot)"}; });
    whitelist_host(WHITELIST_REMOVE, "odd.example");
    EXPECT_TRUE(fake.commands().empty());
}

TEST(SystemResolver, LocalhostResolvesToLoopback) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    whitelist_host(WHITELIST_REMOVE, "localhost");
    ASSERT_FALSE(fake.commands().empty());
    // Only the first command is checked: the NAT deletion for the loopback address.
    EXPECT_EQ(removal("127.0.0.1")[0], fake.commands()[0]);
}

}  // namespace
