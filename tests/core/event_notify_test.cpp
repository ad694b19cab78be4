/*
 * Tests event_notify, the command-line hook that passes lease and association events to the daemon
 * over two FIFOs. "lease MAC IP" goes to the leases FIFO and "assoc MAC" to the associations FIFO,
 * each as one '|'-delimited line with the MAC upper case and dash-separated. It returns
 * NOTIFY_WRITTEN, NOTIFY_DROPPED with a complaint on stderr, or NOTIFY_USAGE for bad arguments.
 * The fixture makes FIFOs in a TempDir and holds their read ends open.
 */
#include "core/event_notify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

class NotifyTest : public ::testing::Test {
  protected:
    // Stderr is captured around the call so tests can look for the complaint. The paths are passed
    // in, so no real FIFO is touched.
    int notify(std::vector<const char*> args) {
        testing::internal::CaptureStderr();
        const int status =
            event_notify(static_cast<int>(args.size()), args.data(), leases, associations);
        complaint = testing::internal::GetCapturedStderr();
        return status;
    }
    // The daemon's end: made and held open for reading.
    int reader(const std::string& path) {
        mkfifo(path.c_str(), 0666);
        // O_NONBLOCK lets the open return with no writer and lets drain read an empty FIFO without
        // hanging. An open read end is what a non-blocking writer needs to open the FIFO at all.
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        fds.push_back(fd);
        return fd;
    }
    static std::string drain(int fd) {
        char buffer[128];
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read of 0 or -1, as on an empty non-blocking FIFO, gives "".
        return n > 0 ? std::string(buffer, n) : "";
    }
    void TearDown() override {
        for (int fd : fds) close(fd);
    }

    TempDir dir;
    std::string leases = dir.file("new_macs");
    std::string associations = dir.file("hostapd_macs");
    std::string complaint;
    std::vector<int> fds;
};

TEST_F(NotifyTest, WritesEachEventInTheSessionsMacForm) {
    const int lease_fd = reader(leases);
    const int assoc_fd = reader(associations);
    EXPECT_EQ(NOTIFY_WRITTEN, notify({"lease", "02:00:00:0a:01:ff", "10.200.0.10"}));
    // 02:00:00:0a:01:ff becomes 02-00-00-0A-01-FF: colons turn to dashes, hex to upper case.
    EXPECT_EQ("|02-00-00-0A-01-FF|10.200.0.10|\n", drain(lease_fd));
    EXPECT_EQ(NOTIFY_WRITTEN, notify({"assoc", "02-00-00-0a-01-03"}));
    EXPECT_EQ("|02-00-00-0A-01-03|\n", drain(assoc_fd));
    // The assoc event went only to its own FIFO.
    EXPECT_EQ("", drain(lease_fd));
}

// A hook that blocked would hold up the DHCP server; one that created a
// file would leave the daemon's FIFO unmade.
TEST_F(NotifyTest, DropsWhatNobodyCanTake) {
    // With nothing at the path, the event is dropped and no regular file takes the FIFO's place.
    EXPECT_EQ(NOTIFY_DROPPED, notify({"assoc", "02:00:00:00:01:03"}));
    EXPECT_NE(std::string::npos, complaint.find("dropped"));
    struct stat st {};
    EXPECT_NE(0, stat(associations.c_str(), &st)) << "no file may be created";

    // A FIFO exists this time, but no reader holds it open.
    mkfifo(associations.c_str(), 0666);
    EXPECT_EQ(NOTIFY_DROPPED, notify({"assoc", "02:00:00:00:01:03"}));
    EXPECT_NE(std::string::npos, complaint.find("nobody reads it")) << complaint;

    // A regular file at the leases path is refused and stays empty.
    dir.write("new_macs", "");
    EXPECT_EQ(NOTIFY_DROPPED, notify({"lease", "02:00:00:00:01:03", "10.200.0.12"}));
    EXPECT_NE(std::string::npos, complaint.find("not a FIFO"));
    EXPECT_EQ("", dir.read("new_macs"));

    // Nor is a link followed, not even to a FIFO that is read.
    const int fd = reader(dir.file("elsewhere"));
    unlink(associations.c_str());
    // A link to a FIFO that has a reader is still refused, and that reader gets nothing.
    ASSERT_EQ(0, symlink(dir.file("elsewhere").c_str(), associations.c_str()));
    EXPECT_EQ(NOTIFY_DROPPED, notify({"assoc", "02:00:00:00:01:03"}));
    EXPECT_NE(std::string::npos, complaint.find("not a FIFO"));
    EXPECT_EQ("", drain(fd));
}

TEST_F(NotifyTest, AFullFifoDropsTheEventWithoutBlocking) {
    const int fd = reader(associations);
    // A separate non-blocking writer fills the pipe until write fails. The hook's own write would
    // then block, so it must drop the event instead.
    int writer = open(associations.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string filler(4096, 'x');
    while (write(writer, filler.data(), filler.size()) > 0) {
    }
    close(writer);
    EXPECT_EQ(NOTIFY_DROPPED, notify({"assoc", "02:00:00:00:01:03"}));
    (void)fd;
}

TEST_F(NotifyTest, RefusesMalformedArguments) {
    reader(leases);
    reader(associations);
    // Refused: no arguments, a missing MAC or IP, an octet of 300, a '|' that would break the
    // line's delimiters, a five-byte MAC, a non-hex digit, an extra argument, and an unknown event
    // name.
    const std::vector<std::vector<const char*>> cases = {
        {},
        {"lease"},
        {"lease", "02:00:00:00:01:03"},
        {"lease", "02:00:00:00:01:03", "10.200.0.300"},
        {"lease", "02:00:00:00:01:03", "10.200.0.10|x"},
        {"assoc", "02:00:00:00:01"},
        {"assoc", "02:00:00:00:01:0g"},
        {"assoc", "02:00:00:00:01:03|"},
        {"assoc", "02:00:00:00:01:03", "extra"},
        {"roam", "02:00:00:00:01:03"},
    };
    for (const auto& args : cases) {
        EXPECT_EQ(NOTIFY_USAGE, notify(args)) << (args.empty() ? "" : args.back());
    }
}

}  // namespace
