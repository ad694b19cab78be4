/*
 * Tests finding which process holds a TCP port by reading a fake /proc tree. The kernel's tcp and
 * tcp6 tables give the socket inode of a listener on the port, and the fd links under each process
 * directory map that inode to a pid and its comm name. A listener whose inode no process links to
 * is named only as another process. Also tests turning a listening option string into its port
 * numbers.
 */
#include "core/port_holders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

namespace {

constexpr const char* TCP_HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// A /proc with the router's web server on port 80 (IPv4 and IPv6), a
// listener on 8081 whose owner is gone, and a connection (no listener) on
// 8082.
class PortHoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(proc.file("net"));
        // Ports are hex in these tables, and state 0A marks a listener. The 8081 listener's inode
        // 5151 is linked from no fd. The 8082 row has state 01, a connection, so it does not count
        // as a listener.
        proc.write("net/tcp",
                   std::string(TCP_HEADING) +
                       "   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 "
                       "00000000     0        0 4242 1 0000000000000000 100 0 0 10 0\n"
                       "   1: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 "
                       "00000000     0        0 5151 1 0000000000000000 100 0 0 10 0\n"
                       "   2: 0100C80A:1F92 0A00C80A:C350 01 00000000:00000000 00:00000000 "
                       "00000000     0        0 6161 1 0000000000000000 100 0 0 10 0\n");
        // Port 80 is listed in both tables with different inodes. Only the IPv6 inode 4343 is
        // linked from a process, and that is enough for the port to be named after that process.
        proc.write("net/tcp6", std::string(TCP_HEADING) +
                                   "   0: 00000000000000000000000000000000:0050 "
                                   "00000000000000000000000000000000:0000 0A 00000000:00000000 "
                                   "00:00000000 00000000     0        0 4343 1 0 100 0 0 10 0\n");
        std::filesystem::create_directories(proc.file("812/fd"));
        proc.write("812/comm", "uhttpd\n");
        // The link text socket:[inode] ties the fd to a table row. The /dev/null link beside it is
        // a non-socket fd that the search must pass over.
        symlink("socket:[4343]", proc.file("812/fd/3").c_str());
        symlink("/dev/null", proc.file("812/fd/0").c_str());
        std::filesystem::create_directories(proc.file("self/fd"));
    }
    TempDir proc;
};

TEST_F(PortHoldersTest, TheListenerOfAPortIsNamedWithItsProcess) {
    const struct {
        int port;
        std::optional<std::string> holder;
    } cases[] = {
        {80, "uhttpd (pid 812)"},
        {8081, "another process"},
        {8082, std::nullopt},
        {443, std::nullopt},
    };
    // The temporary directory is passed as the /proc root. Port 443 appears in neither table, so
    // it has no holder.
    for (const auto& c : cases)
        EXPECT_EQ(c.holder, tcp_port_holder(c.port, proc.file(""))) << c.port;
}

TEST_F(PortHoldersTest, WithoutTheKernelsTablesNothingIsHeld) {
    // A root without net/tcp or net/tcp6 gives no holder rather than an error.
    EXPECT_EQ(std::nullopt, tcp_port_holder(80, proc.file("missing")));
}

TEST(ListeningPortNumbers, EachPortOfTheOptionOnce) {
    // Each comma-separated item gives its port, with or without an address in front and with or
    // without an s suffix. A port seen twice is listed once, in first-seen order, so six items
    // give three ports.
    EXPECT_EQ((std::vector<int>{80, 8081, 8082}),
              listening_port_numbers("80,8081,8082s,[::]:80,[::]:8081,[::]:8082s"));
    EXPECT_EQ((std::vector<int>{80, 8081}), listening_port_numbers("0.0.0.0:80,127.0.0.1:8081"));
    EXPECT_TRUE(listening_port_numbers("").empty());
}

}  // namespace
