#include <gtest/gtest.h>

#include "core/shell_readers.h"
#include "core/uci.h"
#include "recording_env.h"

namespace {

class ReadersTest : public ::testing::Test {
  protected:
    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(ReadersTest, FirstLineIsCutAtNewlineAndSize) {
    fake.script_output("brctl show", "br-lan\nbr-guest\n");
    EXPECT_EQ("br-lan", shell_first_line("brctl show", 32));
    EXPECT_EQ("br-", shell_first_line("brctl show", 4));
    EXPECT_EQ("", shell_first_line("silent", 32));
    fake.script("missing", ScriptedResult{0, "", false, true});
    EXPECT_FALSE(shell_first_line("missing", 32).has_value());
}

TEST_F(ReadersTest, UciGetOfAbsentKeyIsEmptyNotAbsent) {
    std::optional<std::string> value = uci_get("dhcp.lan.limit");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ("", *value);
    EXPECT_EQ(std::vector<std::string>{"uci -q get dhcp.lan.limit"}, fake.commands());
}

TEST_F(ReadersTest, SetIfChangedSkipsEqualValue) {
    fake.script_output("uci -q get dhcp.lan.limit", "1022\n");
    bool changed = true;
    EXPECT_EQ(0, uci_set_if_changed("dhcp.lan.limit", "dhcp.lan.limit=1022", "1022", changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(0, uci_set_if_changed("dhcp.lan.limit", "dhcp.lan.limit=150", "150", changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<std::string>{"uci -q get dhcp.lan.limit", "uci -q get dhcp.lan.limit",
                                        "uci set dhcp.lan.limit=150 > /dev/null 2>&1"}),
              fake.commands());
}

TEST_F(ReadersTest, SetIfChangedQuotesShellMetacharacters) {
    bool changed = false;
    uci_set_if_changed("wireless.default_radio0.ssid", "wireless.default_radio0.ssid=a;reboot",
                       "a;reboot", changed);
    EXPECT_EQ("uci set wireless.default_radio0.ssid='a;reboot' > /dev/null 2>&1",
              fake.commands().back());
}

TEST_F(ReadersTest, CommitOfBlankPackageCommitsAll) {
    EXPECT_EQ(0, uci_commit(""));
    EXPECT_EQ(0, uci_delete("network.wan"));
    EXPECT_EQ(0, uci_add_rule("firewall"));
    EXPECT_EQ((std::vector<std::string>{"uci commit  > /dev/null 2>&1",
                                        "uci delete network.wan > /dev/null 2>&1",
                                        "uci add firewall rule > /dev/null 2>&1"}),
              fake.commands());
}

TEST_F(ReadersTest, OutputContainsReadsLinesInPiecesOf255) {
    std::string line(250, 'x');
    fake.script_output("list", line + "PRE_WHITELIST\n");
    EXPECT_EQ(0, output_contains("list", "PRE_WHITELIST"));  // split across two pieces
    fake.script_output("list2", "Chain PREROUTING\n 0 0 PRE_WHITELIST all\n");
    EXPECT_EQ(1, output_contains("list2", "PRE_WHITELIST"));
}

TEST_F(ReadersTest, ChainMissingCapturesErrorOutput) {
    fake.script_output("iptables -t nat -L PRE_WHITELIST -nv 2>&1",
                       "iptables: No chain/target/match by that name.\n");
    EXPECT_EQ(1, chain_missing("iptables -t nat -L PRE_WHITELIST -nv"));
    EXPECT_EQ(0, chain_missing("iptables -L FORW_WHITELIST -nv"));
}

}  // namespace
