/*
 * Tests DnsmasqOwnedFile, which writes a dnsmasq config file whole from named parts. The file is a
 * fixed header, then for each part a "# name" heading followed by its lines. set(part, lines)
 * replaces one part's lines and restarts dnsmasq only when the file's text changes. Empty lines
 * drop the part, and a file left with no parts is removed. The object remembers only the parts it
 * was given, so parts an earlier run left on disk are not carried over. restarts() counts
 * DNSMASQ_RESTART among the commands the RecordingEnv recorded.
 */
#include "firewall/dnsmasq_owned.h"

#include <gtest/gtest.h>

#include "file_size_limit.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

// Every written file begins with exactly this line.
const std::string HEADER = "# Written whole by hotspotd: edits here are lost at its next change.\n";
const std::string OPTION = "dhcp-option-force=114,\"https://portal.lan/captive-portal-api\"";
const std::string RECORD = "host-record=portal.lan,10.200.0.1";
const std::string NFTSET = "nftset=/example.com/4#inet#fw4#garden";

class DnsmasqOwnedTest : public ::testing::Test {
  protected:
    std::string read() { return dir.read("hotspotd.conf"); }
    size_t restarts() {
        size_t n = 0;
        // Only exact matches count, so any other command the object runs does not raise the
        // number.
        for (const std::string& command : fake.commands()) n += command == DNSMASQ_RESTART;
        return n;
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    // Built once per test, so parts set earlier in a test are still known to later calls.
    DnsmasqOwnedFile file{dir.file("hotspotd.conf")};
};

TEST_F(DnsmasqOwnedTest, PartsAreWrittenWholeAndDnsmasqRestartsOncePerChange) {
    // The first set writes the header, the part's heading and its two lines, and restarts dnsmasq
    // once.
    EXPECT_TRUE(file.set("captive-portal", {OPTION, RECORD}));
    EXPECT_EQ(HEADER + "# captive-portal\n" + OPTION + "\n" + RECORD + "\n", read());
    EXPECT_EQ(1u, restarts());

    // A second part is written after the first, and the whole file is rewritten with both.
    EXPECT_TRUE(file.set("walled-garden", {NFTSET}));
    EXPECT_EQ(HEADER + "# captive-portal\n" + OPTION + "\n" + RECORD + "\n# walled-garden\n" +
                  NFTSET + "\n",
              read());
    EXPECT_EQ(2u, restarts());

    // The same lines again change nothing, and dnsmasq keeps running.
    EXPECT_TRUE(file.set("captive-portal", {OPTION, RECORD}));
    // Identical lines leave the text as it was, so the count stays at 2.
    EXPECT_EQ(2u, restarts());

    // Empty lines take the part's heading away too; the remaining part is written alone and
    // dnsmasq restarts.
    EXPECT_TRUE(file.set("captive-portal", {}));
    EXPECT_EQ(HEADER + "# walled-garden\n" + NFTSET + "\n", read());
    EXPECT_EQ(3u, restarts());
    // Only the hidden temporary file was ever made beside it.
    EXPECT_EQ(std::vector<std::string>{"hotspotd.conf"}, dir.names());
}

TEST_F(DnsmasqOwnedTest, WithoutLinesTheFileGoesEvenWhenAnEarlierRunLeftIt) {
    // An earlier run's option that this run does not give.
    dir.write("hotspotd.conf", HEADER + "# captive-portal\n" + OPTION + "\n");
    // The object has set nothing yet, yet this empty set removes the file and restarts. The
    // decision therefore compares against the file on disk, not only against what the object set
    // before.
    EXPECT_TRUE(file.set("captive-portal", {}));
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(1u, restarts());
    // Once the file is gone, another empty set changes nothing and does not restart.
    EXPECT_TRUE(file.set("captive-portal", {}));
    EXPECT_EQ(1u, restarts());
}

TEST_F(DnsmasqOwnedTest, AnEarlierRunsOtherPartsAreReplaced) {
    dir.write("hotspotd.conf", HEADER + "# old-part\naddress=/x/1.2.3.4\n");
    // old-part was never given to this object, so the rewritten file holds captive-portal alone.
    EXPECT_TRUE(file.set("captive-portal", {OPTION}));
    EXPECT_EQ(HEADER + "# captive-portal\n" + OPTION + "\n", read());
}

TEST_F(DnsmasqOwnedTest, RefusedLinesChangeNothing) {
    ASSERT_TRUE(file.set("captive-portal", {OPTION}));
    const std::string written = read();
    // Each value breaks one rule: a newline, a carriage return, a NUL byte, or one byte more than
    // DNSMASQ_OWNED_LINE_MAX.
    const std::string refused[] = {
        OPTION + "\ndhcp-script=/tmp/x",
        OPTION + "\rdhcp-script=/tmp/x",
        OPTION + std::string(1, '\0') + "x",
        std::string(DNSMASQ_OWNED_LINE_MAX + 1, 'a'),
    };
    for (const std::string& line : refused) {
        // RECORD is valid, yet the whole call fails. One bad line refuses the set, and the file
        // and the restart count stay as they were.
        EXPECT_FALSE(file.set("captive-portal", {RECORD, line})) << line.size();
        EXPECT_EQ(written, read());
    }
    EXPECT_EQ(1u, restarts());
    EXPECT_TRUE(
        fake.logged_containing("Refused a captive-portal line for " + dir.file("hotspotd.conf")));
    // The part kept its lines: another part's change writes them again.
    EXPECT_TRUE(file.set("walled-garden", {NFTSET}));
    EXPECT_EQ(written + "# walled-garden\n" + NFTSET + "\n", read());
    // A line of exactly DNSMASQ_OWNED_LINE_MAX bytes is accepted, so the limit includes its own
    // length.
    EXPECT_TRUE(file.set("captive-portal", {std::string(DNSMASQ_OWNED_LINE_MAX, 'a')}));
}

TEST_F(DnsmasqOwnedTest, AFailedWriteKeepsTheOldFileAndIsTriedAgain) {
    ASSERT_TRUE(file.set("captive-portal", {OPTION}));
    {
        // While full is in scope the rewrite fails. The old file stays whole, no temporary is
        // left, and dnsmasq is not restarted.
        FileSizeLimit full(8);
        EXPECT_FALSE(file.set("captive-portal", {OPTION, RECORD}));
    }
    EXPECT_EQ(HEADER + "# captive-portal\n" + OPTION + "\n", read());
    EXPECT_EQ(std::vector<std::string>{"hotspotd.conf"}, dir.names());
    EXPECT_EQ(1u, restarts());
    // The failed set was not recorded as done, so the same lines now write the file and restart
    // dnsmasq.
    EXPECT_TRUE(file.set("captive-portal", {OPTION, RECORD}));
    EXPECT_EQ(2u, restarts());
}

}  // namespace
