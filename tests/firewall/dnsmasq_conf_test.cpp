#include "firewall/dnsmasq_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

class DnsmasqConfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/dnsmasq_conf_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        conf = dir + "/dnsmasq.conf";
        temp = dir + "/temp.conf";
    }
    void TearDown() override {
        unlink(conf.c_str());
        unlink(temp.c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string& text) { std::ofstream(conf) << text; }
    std::string read() {
        std::stringstream text;
        text << std::ifstream(conf).rdbuf();
        return text.str();
    }

    std::string dir, conf, temp;
};

TEST_F(DnsmasqConfTest, ReplacesEveryLineHoldingThePattern) {
    write("domain-needed\nserver=1.1.1.1\nbogus-priv\nserver=9.9.9.9\n");
    EXPECT_EQ(0, conf_replace_line_strict("server=", "server=8.8.8.8\n", conf, temp));
    EXPECT_EQ("domain-needed\nserver=8.8.8.8\nbogus-priv\nserver=8.8.8.8\n", read());
    EXPECT_NE(0, access(temp.c_str(), F_OK));
}

TEST_F(DnsmasqConfTest, AppendsWhenNoLineMatches) {
    write("domain-needed\n");
    EXPECT_EQ(0, conf_replace_line("address=", "address=/ap.lan/10.200.0.1\n", conf, temp));
    EXPECT_EQ("domain-needed\naddress=/ap.lan/10.200.0.1\n", read());
}

TEST_F(DnsmasqConfTest, StrictAppendsStrictOrderBeforeTheLine) {
    write("domain-needed\n");
    EXPECT_EQ(0, conf_replace_line_strict("server=", "#server=208.67.222.123\n", conf, temp));
    EXPECT_EQ("domain-needed\nstrict-order\n#server=208.67.222.123\n", read());
}

TEST_F(DnsmasqConfTest, MissingFilesChangeNothing) {
    EXPECT_EQ(-1, conf_replace_line("server=", "server=8.8.8.8\n", conf, temp));
    EXPECT_NE(0, access(conf.c_str(), F_OK));
    write("server=1.1.1.1\n");
    EXPECT_EQ(-1, conf_replace_line("server=", "server=8.8.8.8\n", conf, dir + "/no/temp.conf"));
    EXPECT_EQ("server=1.1.1.1\n", read());
}

TEST_F(DnsmasqConfTest, LongLinesAreHandledInPiecesOf255) {
    std::string long_line(300, 'x');
    write(long_line + "\n");
    EXPECT_EQ(0, conf_replace_line("server=", "server=8.8.8.8\n", conf, temp));
    EXPECT_EQ(long_line + "\nserver=8.8.8.8\n", read());
}

}  // namespace
