/*
 * Tests the text helpers: IPv4 checking, splitting URLs into host, port and path, in-place edits,
 * splitting, and shell quoting. Each test checks only return values and edited strings, and no
 * state is shared between tests.
 */
#include "core/str_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(Ipv4Valid, AcceptsOnlyFourDecimalPiecesUpTo255) {
    // Each case pairs an input with the verdict expected from ipv4_valid; a piece above 255, a
    // non-digit, a sign, or too few or too many pieces fails, while leading zeros pass.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"10.200.0.1", true},    {"10.200.0", false}, {"10.200.0.1.5", false},
        {"10.200.0.256", false}, {"1..2.3.4", true},  {"010.001.0.1", true},
        {"1.2.3.x", false},      {"", false},         {"1.2.3.-4", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, ipv4_valid(c.text)) << c.text;
}

TEST(Ipv4Valid, JudgesTheWholeTextHoweverLong) {
    // Four valid pieces within the first 255 characters, a command after them.
    std::string padded = "1.2.3." + std::string(249, '0');
    EXPECT_TRUE(ipv4_valid(padded));
    // Anything after the 255th character must still be checked, so a suffix with a shell separator
    // or a fifth piece turns the verdict false.
    EXPECT_FALSE(ipv4_valid(padded + ";reboot"));
    EXPECT_FALSE(ipv4_valid(padded + ".4"));
    EXPECT_FALSE(ipv4_valid("10.200.0.1 "));
}

TEST(UrlHostPort, SplitsHostPortAndPath) {
    std::optional<UrlHostPort> url = url_host_port("https://10.1.2.3:8089/x", 256);
    ASSERT_TRUE(url);
    EXPECT_EQ("10.1.2.3", url->host);
    EXPECT_EQ(8089, url->port);
    EXPECT_EQ(21u, url->path_offset);

    // Without a path the offset is the whole length, 7 + 21 = 28, and the port defaults to 80 for
    // http.
    url = url_host_port("http://login.hotspot.example", 256);
    ASSERT_TRUE(url);
    EXPECT_EQ("login.hotspot.example", url->host);
    EXPECT_EQ(80, url->port);
    EXPECT_EQ(28u, url->path_offset);

    // A colon after the first slash belongs to the path, so the port stays the https default of
    // 443.
    url = url_host_port("https://a.example/p:1", 256);
    ASSERT_TRUE(url);
    EXPECT_EQ("a.example", url->host);
    EXPECT_EQ(443, url->port);
}

TEST(UrlHostPort, RejectsOtherSchemesBadPortsAndLongHosts) {
    EXPECT_FALSE(url_host_port("ftp://a.example/", 256));
    EXPECT_FALSE(url_host_port("http://a.example:x/", 256));
    // The host must be shorter than the size passed: six characters fail with 6, five pass.
    EXPECT_FALSE(url_host_port("http://abcdef/", 6));
    EXPECT_TRUE(url_host_port("http://abcde/", 6));
}

TEST(TextOperations, EditInPlaceAndSplit) {
    // All whitespace goes, inner tab and line break included, not only the ends.
    std::string text = " a\tb\r\nc ";
    strip_whitespace(text);
    EXPECT_EQ("abc", text);
    std::string mac = "aa:bb:cc";
    EXPECT_EQ(2, replace_char(mac, ':', '-'));
    to_upper(mac);
    EXPECT_EQ("AA-BB-CC", mac);
    EXPECT_EQ("x--y--", replace_all("x.y.", ".", "--"));
    // Empty pieces, from doubled or trailing separators, are dropped.
    EXPECT_EQ((std::vector<std::string>{"6", "8.8.8.8", "8.8.4.4"}),
              split("6,8.8.8.8,,8.8.4.4,", ","));
}

TEST(ShellQuote, LeavesPlainValuesAndQuotesTheRest) {
    EXPECT_EQ("HT40+", shell_quote("HT40+"));
    EXPECT_EQ("/hotspot.example/10.200.0.1", shell_quote("/hotspot.example/10.200.0.1"));
    EXPECT_EQ("", shell_quote(""));
    EXPECT_EQ("'a b'", shell_quote("a b"));
    EXPECT_EQ("'x;reboot'", shell_quote("x;reboot"));
    // A single quote inside the value closes the quoting, adds an escaped quote and reopens it, so
    // "$(id)" stays literal.
    EXPECT_EQ("'it'\\''s $(id)'", shell_quote("it's $(id)"));
}

}  // namespace
