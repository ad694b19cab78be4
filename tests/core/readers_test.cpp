/*
 * Tests the shell readers and uci helpers against a recording environment that scripts command
 * outputs and records each command text. One helper runs a generated uci command through a real
 * /bin/sh with uci redefined as a shell function. This checks that values holding shell
 * metacharacters reach uci as one unchanged argument in every quoting form a caller may use.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "core/shell_readers.h"
#include "core/str_utils.h"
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
    // Output is cut at the first newline and to at most size minus one characters, so a size of 4
    // gives "br-". A command with no scripted output gives an empty line, while one that cannot
    // start gives no value.
    EXPECT_EQ("br-lan", shell_first_line("brctl show", 32));
    EXPECT_EQ("br-", shell_first_line("brctl show", 4));
    EXPECT_EQ("", shell_first_line("silent", 32));
    fake.script("missing", ScriptedResult{0, "", false, true});
    EXPECT_FALSE(shell_first_line("missing", 32).has_value());
}

TEST_F(ReadersTest, UciGetOfAbsentKeyIsEmptyNotAbsent) {
    // With no scripted output, the quiet get still yields a value, the empty string.
    std::optional<std::string> value = uci_get("dhcp.lan.limit");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ("", *value);
    EXPECT_EQ(std::vector<std::string>{"uci -q get dhcp.lan.limit"}, fake.commands());
}

TEST_F(ReadersTest, SetIfChangedSkipsEqualValue) {
    fake.script_output("uci -q get dhcp.lan.limit", "1022\n");
    // The current value is read before any set. An equal value sets nothing and returns false, so
    // only the second call issues a set, and each call reads once.
    EXPECT_FALSE(uci_set_if_changed("dhcp.lan.limit", "dhcp.lan.limit=1022", "1022"));
    EXPECT_TRUE(uci_set_if_changed("dhcp.lan.limit", "dhcp.lan.limit=150", "150"));
    EXPECT_EQ((std::vector<std::string>{"uci -q get dhcp.lan.limit", "uci -q get dhcp.lan.limit",
                                        "uci set dhcp.lan.limit=150 > /dev/null 2>&1"}),
              fake.commands());
}

// What a shell hands to uci as its assignment when it runs the command. uci
// is a shell function writing to descriptor 3, so nothing else runs; the
// payloads below only echo, should they ever run.
std::string assignment_seen_by_uci(const std::string& command) {
    // $2 is the argument after set, which is the assignment. Writing it to descriptor 3, which
    // 3>&1 joins to the pipe, keeps it apart from the command's own output, which its redirection
    // sends to /dev/null.
    std::string script = "uci() { printf '%s' \"$2\" >&3; }; " + command;
    // The script is quoted as one argument for -c, so the outer shell does not split or expand it
    // before the inner shell runs it.
    FILE* shell = popen(("/bin/sh -c " + shell_quote(script) + " 3>&1").c_str(), "r");
    std::string seen;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, shell)) > 0) seen.append(chunk, n);
    pclose(shell);
    return seen;
}

TEST_F(ReadersTest, SetIfChangedKeepsPlainValuesAndQuotesTheRestInEveryForm) {
    const std::string k = "wireless.default_radio0.ssid";
    struct Case {
        std::string value;
        std::string quote;     // the caller's form: key=V, key="V" or key='V'
        std::string assigned;  // what the command holds after "uci set key="
    } cases[] = {
        {"150", "", "150"},
        {"Cafe Wifi", "\"", "\"Cafe Wifi\""},
        {"d0ba", "'", "'d0ba'"},
        {"a;echo RAN", "", "'a;echo RAN'"},
        {"$(echo RAN)", "\"", "'$(echo RAN)'"},
        {"`echo RAN`", "\"", "'`echo RAN`'"},
        {"a\" ; echo RAN ; \"", "\"", "'a\" ; echo RAN ; \"'"},
        {"end\\", "\"", "'end\\'"},
        {"x'; echo RAN; '", "'", "'x'\\''; echo RAN; '\\'''"},
        {"it's", "\"", "\"it's\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        fake.reset();
        // The second argument is the assignment in the caller's quoting and the third is the bare
        // value. The expected commands show plain values left bare, values with shell characters
        // put in single quotes, and an embedded single quote written as '\''.
        EXPECT_TRUE(uci_set_if_changed(k, k + "=" + c.quote + c.value + c.quote, c.value));
        std::string command = fake.commands().back();
        EXPECT_EQ("uci set " + k + "=" + c.assigned + " > /dev/null 2>&1", command);
        // The real shell must hand uci exactly key=value, which shows that no payload split the
        // argument or was expanded.
        EXPECT_EQ(k + "=" + c.value, assignment_seen_by_uci(command));
    }
}

TEST_F(ReadersTest, CommitOfBlankPackageCommitsAll) {
    // An empty package name leaves two spaces before the redirection, and uci commits every
    // package.
    EXPECT_TRUE(uci_commit(""));
    EXPECT_TRUE(uci_delete("network.wan"));
    EXPECT_TRUE(uci_add_rule("firewall"));
    EXPECT_EQ((std::vector<std::string>{"uci commit  > /dev/null 2>&1",
                                        "uci delete network.wan > /dev/null 2>&1",
                                        "uci add firewall rule > /dev/null 2>&1"}),
              fake.commands());
}

TEST_F(ReadersTest, OutputContainsReadsLinesInPiecesOf255) {
    std::string line(250, 'x');
    fake.script_output("list", line + "PRE_WHITELIST\n");
    // With 250 characters before it, the 13-character marker straddles the 255-character piece
    // boundary and is not found, so the result is 0.
    EXPECT_EQ(0, output_contains("list", "PRE_WHITELIST"));  // split across two pieces
    fake.script_output("list2", "Chain PREROUTING\n 0 0 PRE_WHITELIST all\n");
    EXPECT_EQ(1, output_contains("list2", "PRE_WHITELIST"));
}

TEST_F(ReadersTest, ChainMissingCapturesErrorOutput) {
    fake.script_output("iptables -t nat -L PRE_WHITELIST -nv 2>&1",
                       "iptables: No chain/target/match by that name.\n");
    // chain_missing appends 2>&1 so the error text is read. The second command has no scripted
    // output, so no error is seen and the chain counts as present.
    EXPECT_EQ(1, chain_missing("iptables -t nat -L PRE_WHITELIST -nv"));
    EXPECT_EQ(0, chain_missing("iptables -L FORW_WHITELIST -nv"));
}

}  // namespace
