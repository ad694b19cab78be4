/*
 * Exercises the host-side helpers: whole-file reads that end the process on failure, parsers for
 * cpuinfo-, uptime- and meminfo-style text, clock-seeded digit strings, an interface's hardware
 * address, and the event FIFO. Each test runs with a RecordingEnv installed through ScopedEnv, so
 * logs and the clock are the fake's, while TempDir supplies real files and paths. The FIFO tests
 * inspect the file system itself with lstat, poll and fcntl rather than the fake.
 */
#include "core/host_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "core/startup_files.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

class HostIoTest : public ::testing::Test {
  protected:
    // Status of the exit read_file_to_str asked for; -1 when it returned.
    int read_status(const std::string& path, std::string& out) {
        // read_file_to_str reports a process exit by throwing ProcessExit, so catching it turns
        // the exit into a status the test can compare.
        try {
            read_file_to_str(path, out);
        } catch (const ProcessExit& e) {
            return e.status;
        }
        return -1;
    }

    TempDir dir;
    RecordingEnv fake;
    // Declared after fake, so it is built after it and, as members are destroyed in reverse order,
    // torn down before it.
    ScopedEnv scoped{fake};
};

TEST_F(HostIoTest, ReadFileToStrReadsWholeFilesAndExitsOnErrors) {
    std::string out;
    // The length is given explicitly so the embedded NUL stays in the string; the read must return
    // all five bytes.
    std::string binary("a\0b\nc", 5);
    EXPECT_EQ(-1, read_status(dir.write("page.html", binary), out));
    EXPECT_EQ(binary, out);
    EXPECT_EQ(-1, read_status(dir.write("empty.html", ""), out));
    EXPECT_EQ("", out);

    // A missing file exits with 1 and writes exactly one log record, whose middle numeric field
    // the pattern accepts as any run of digits.
    EXPECT_EQ(1, read_status(dir.file("absent.html"), out));
    ASSERT_EQ(1u, fake.logs().size());
    EXPECT_TRUE(std::regex_match(
        fake.logs()[0], std::regex("3\\|tolvarinmesh: [0-9]+: File error read_file_to_str")));

    // A directory opens but is no page: a clean exit, never a huge allocation.
    int status = read_status(dir.file(""), out);
    // Either status passes; what counts is that reading a directory ends in an exit instead of
    // returning.
    EXPECT_TRUE(status == 2 || status == 3) << status;
}

TEST_F(HostIoTest, RouterModelTakesTheLastMachineLine) {
    // Only lines beginning with machine count, whatever spaces or tabs stand before the colon, and
    // the last one wins: in the third case "A" gives way to "B v2". Text with no such line, or no
    // file at all, gives the default model.
    const std::pair<std::string, std::string> cases[] = {
        {"cpu model : MIPS\n", "Linksys AC1200"},
        {"processor : 0\n", "Linksys AC1200"},
        {"machine : A\nmachine\t\t: B v2\nsystem : x\n", "B v2"},
        {"system type : QCA956X\nmachine : Old\nmachine\t\t: TP-Link Archer C7 v5\n",
         "TP-Link Archer C7 v5"},
    };
    for (const auto& [cpuinfo, model] : cases) {
        EXPECT_EQ(model, router_model(dir.write("cpuinfo", cpuinfo))) << cpuinfo;
    }
    EXPECT_EQ("Linksys AC1200", router_model(dir.file("absent")));
}

TEST_F(HostIoTest, UptimeIsTheWholeSecondsOfTheFirstNumber) {
    // The first field is cut to whole seconds, so 120.55 gives 120; a negative number, a word or
    // an empty file gives nullopt.
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"120.55 300.10\n", 120},   {"90061.2 5\n", 90061}, {"3725 1\n", 3725},
        {"-5.0 1\n", std::nullopt}, {"up\n", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [content, seconds] : cases) {
        EXPECT_EQ(seconds, uptime_seconds(dir.write("uptime", content))) << content;
    }
    EXPECT_EQ(std::nullopt, uptime_seconds(dir.file("absent")));
}

TEST_F(HostIoTest, TotalMemoryInMebibytes) {
    // MemTotal is read in kB and divided by 1024, so 65536 kB gives 64.0; a missing file gives
    // 0.0.
    EXPECT_DOUBLE_EQ(64.0,
                     total_memory_mib(dir.write("m", "MemTotal:       65536 kB\nMemFree: 1 kB\n")));
    EXPECT_DOUBLE_EQ(0.0, total_memory_mib(dir.file("absent")));
}

TEST_F(HostIoTest, RandomDigitsAreDigitsSeededByTheClock) {
    std::string first = random_digits(16);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9]{16}")));
    // The same fake clock gives the same digits, and a single step of the clock changes them.
    EXPECT_EQ(first, random_digits(16));
    fake.clock += 1;
    EXPECT_NE(first, random_digits(16));
    EXPECT_EQ("", random_digits(0));
}

TEST_F(HostIoTest, LoopbackHasAHardwareAddress) {
    EXPECT_EQ("00-00-00-00-00-00", mac_of_interface("lo"));
}

TEST_F(HostIoTest, FifoIsCreatedOnceAndOpenedNonBlocking) {
    std::string path = dir.file("events");
    int fd = open_event_fifo(path);
    ASSERT_GE(fd, 0);
    int again = open_event_fifo(path);
    EXPECT_GE(again, 0);
    close(fd);
    close(again);
    // A path in a directory that does not exist cannot hold the FIFO, and -1 comes back.
    EXPECT_EQ(-1, open_event_fifo(dir.file("no/such/dir")));
}

// What stands at the FIFO's path when the daemon starts: only its own FIFO
// stays; anything else is replaced by a FIFO, a link never followed.
TEST_F(HostIoTest, AnythingButOwnFifoAtThePathIsReplacedByAFifo) {
    const std::string path = dir.file("hostapd_macs");
    const std::string target = dir.write("target", "untouched\n");
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* logged;  // none: kept or made without a word
    };
    std::vector<Case> cases = {
        {"nothing", [] {}, nullptr},
        {"an earlier run's FIFO", [&] { mkfifo(path.c_str(), 0666); }, nullptr},
        {"a regular file", [&] { dir.write("hostapd_macs", "|02-00-00-00-01-01|"); },
         "was a regular file, not a FIFO of root's: removed and made again"},
        {"a link to a file", [&] { symlink(target.c_str(), path.c_str()); },
         "was a symbolic link, not a FIFO of root's: removed and made again"},
        {"a directory", [&] { mkdir(path.c_str(), 0755); },
         "was a directory, not a FIFO of root's: removed and made again"},
    };
    // Handing a FIFO to another uid with chown needs root, so that case is added only when the
    // test runs as root.
    if (geteuid() == 0) {
        cases.push_back({"another user's FIFO",
                         [&] {
                             mkfifo(path.c_str(), 0666);
                             ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
                         },
                         "was a FIFO of uid 65534"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left, so each case plants onto an empty path.
        std::filesystem::remove(path);
        c.plant();
        // Dropping earlier records lets the check below see only what this open logged.
        fake.clear();
        const int fd = open_event_fifo(path);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(geteuid(), st.st_uid);
        EXPECT_EQ(EVENT_FIFO_MODE, st.st_mode & 07777);
        // With no expected text both sides are false, because the && short-circuits; otherwise a
        // record naming the path followed by that text must exist.
        EXPECT_EQ(c.logged != nullptr, c.logged && fake.logged_containing(path + " " + c.logged));
        close(fd);
    }
    // The link's target still holds its text, so the link itself was replaced and nothing was
    // written through it.
    EXPECT_EQ("untouched\n", dir.read("target"));
}

// An event script that wrote and closed leaves nothing to wait for: a wait
// for the next event must last, not report a hang-up at once.
TEST_F(HostIoTest, FifoWaitsForTheNextEventAfterAWriterClosed) {
    const std::string path = dir.file("events");
    int fd = open_event_fifo(path);
    ASSERT_GE(fd, 0);
    // A write-only O_NONBLOCK open of a FIFO succeeds only when a reader already has it open, and
    // fd is that reader.
    int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(3, write(writer, "|x|", 3));
    close(writer);
    char buffer[8];
    EXPECT_EQ(3, read(fd, buffer, sizeof buffer));
    pollfd wait{fd, POLLIN, 0};
    // A result of 0 means the 50 ms timeout passed with neither data nor a hang-up reported on fd.
    EXPECT_EQ(0, poll(&wait, 1, 50)) << "revents " << wait.revents;
    close(fd);
}

TEST_F(HostIoTest, FifoIsNotInheritedByChildProcesses) {
    int fd = open_event_fifo(dir.file("events"));
    ASSERT_GE(fd, 0);
    // FD_CLOEXEC makes exec close the descriptor, so child processes that are started do not
    // inherit it.
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
}

}  // namespace
