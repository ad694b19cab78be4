/*
 * Tests conf_replace_line and conf_replace_line_strict, which rewrite a dnsmasq config file. Every
 * line holding the pattern is replaced; when none matches, the new line is appended, and the
 * strict form puts strict-order ahead of it. Each test runs in a fresh temporary directory under a
 * RecordingEnv that captures the log. A refused or failed write must leave the old file whole and
 * no other file beside it, and a file whose text would not change keeps its inode.
 */
#include "firewall/dnsmasq_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

class DnsmasqConfTest : public ::testing::Test {
  protected:
    void write(const std::string& text) { dir.write("dnsmasq.conf", text); }
    std::string read() { return dir.read("dnsmasq.conf"); }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    // The full path the functions take; write() and read() use the same name inside dir.
    std::string conf = dir.file("dnsmasq.conf");
};

TEST_F(DnsmasqConfTest, ReplacesEveryLineHoldingThePattern) {
    write("domain-needed\nserver=1.1.1.1\nbogus-priv\nserver=9.9.9.9\n");
    // Both server= lines match, so both become the new line, and the other lines keep their
    // places.
    EXPECT_TRUE(conf_replace_line_strict("server=", "server=8.8.8.8\n", conf));
    EXPECT_EQ("domain-needed\nserver=8.8.8.8\nbogus-priv\nserver=8.8.8.8\n", read());
    // names() lists every entry of the directory, so any temporary file left by the rewrite would
    // show here.
    EXPECT_EQ(std::vector<std::string>{"dnsmasq.conf"}, dir.names()) << "no temporary file left";
}

TEST_F(DnsmasqConfTest, AFileThatAlreadyReadsSoIsNotWrittenAgain) {
    write("domain-needed\nserver=8.8.8.8\n");
    struct stat before {};
    stat(conf.c_str(), &before);
    EXPECT_TRUE(conf_replace_line("server=", "server=8.8.8.8\n", conf));
    struct stat after {};
    stat(conf.c_str(), &after);
    // Equal inode numbers show the path still names the original file: nothing was renamed over
    // it, because the text already read so.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
    EXPECT_EQ("domain-needed\nserver=8.8.8.8\n", read());
}

TEST_F(DnsmasqConfTest, AppendsWhenNoLineMatches) {
    write("domain-needed\n");
    EXPECT_TRUE(conf_replace_line("address=", "address=/ap.lan/10.200.0.1\n", conf));
    EXPECT_EQ("domain-needed\naddress=/ap.lan/10.200.0.1\n", read());
}

TEST_F(DnsmasqConfTest, StrictAppendsStrictOrderBeforeTheLine) {
    write("domain-needed\n");
    // With no server= line present, the strict form appends strict-order first and then the given
    // line, even though that line is commented out.
    EXPECT_TRUE(conf_replace_line_strict("server=", "#server=208.67.222.123\n", conf));
    EXPECT_EQ("domain-needed\nstrict-order\n#server=208.67.222.123\n", read());
}

TEST_F(DnsmasqConfTest, MissingFilesChangeNothing) {
    // A missing file gives false and is not created.
    EXPECT_FALSE(conf_replace_line("server=", "server=8.8.8.8\n", conf));
    EXPECT_NE(0, access(conf.c_str(), F_OK));
}

TEST_F(DnsmasqConfTest, LineThatWouldAddADirectiveIsRefused) {
    write("server=1.1.1.1\n");
    // A newline or a carriage return inside the new line would put a second directive, such as
    // dhcp-script=, on a line of its own. Both functions refuse each form and log it, and the file
    // keeps its single line.
    for (const char* line : {"server=8.8.8.8\ndhcp-script=/tmp/x\n", "server=8.8.8.8\rx\n"}) {
        EXPECT_FALSE(conf_replace_line_strict("server=", line, conf));
        EXPECT_FALSE(conf_replace_line("server=", line, conf));
    }
    EXPECT_EQ("server=1.1.1.1\n", read());
    EXPECT_TRUE(fake.logged_containing(
        "Refused to write a server= line holding a line break into " + conf));
}

TEST_F(DnsmasqConfTest, AFailedWriteLeavesTheWholeOldFile) {
    write("domain-needed\nserver=1.1.1.1\n");
    {
        // While full_flash is in scope the rewrite must fail. The braces end it before the file is
        // read back, so the check sees what the failure left.
        FileSizeLimit full_flash(8);
        EXPECT_FALSE(conf_replace_line("server=", "server=8.8.8.8\n", conf));
    }
    EXPECT_EQ("domain-needed\nserver=1.1.1.1\n", read());
    // The single name shows no partial temporary was left behind.
    EXPECT_EQ(std::vector<std::string>{"dnsmasq.conf"}, dir.names());
}

TEST_F(DnsmasqConfTest, LongLinesAreHandledInPiecesOf255) {
    // The test's name gives the reading unit as 255. These 300 characters split into pieces of 255
    // and 45, neither holding server=, and the line must come back whole with the new line
    // appended after it.
    std::string long_line(300, 'x');
    write(long_line + "\n");
    EXPECT_TRUE(conf_replace_line("server=", "server=8.8.8.8\n", conf));
    EXPECT_EQ(long_line + "\nserver=8.8.8.8\n", read());
}

}  // namespace
