/*
 * Tests the session backup: session_backup_line turns a session into one '|'-separated line,
 * session_backup_write puts every session in a file, and backup_restore reads a file back into the
 * session table. backup_restore returns how many sessions it restored, or nullopt when the file is
 * missing or refused. Each test starts from a cleared table preallocated for the small LAN class.
 * It runs against a recording fake environment whose clocks and log the checks read, and writes
 * its files in a temporary directory. Lines are checked field by field, through backup_line_read,
 * and as whole round trips through writing and restoring.
 */
#include "sessions/session_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"
#include "temp_dir.h"
#include "session_slot.h"

namespace {

// Every test gets its own temporary directory; path names the file backup_restore is pointed at,
// the same file that dir.write("backup_users.txt", ...) fills.
class SessionBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_table_clear();
        session_table_preallocate(LanClass::small);
    }

    // Declared before scoped, so the fake exists when ScopedEnv is built from it and is destroyed
    // only after it.
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    std::string path = dir.file("backup_users.txt");
};

// Field 7 is the quota left: the quota minus the download and upload totals, which start at the
// bases. With quota 100000000 and bases 100 and 50 it is 99999850. With no quota (0) the
// subtraction wraps: 2^64 - 150 = 18446744073709551466. After the device type come the accounting
// id and the login time (the fake clock's 1700000000). Then come the time used, the interim
// interval and the two totals, here 0, 0, 100 and 50.
TEST_F(SessionBackupTest, LineCarriesRemainingQuotaModulo64Bits) {
    std::optional<SlotId> with_quota =
        session_login("ann", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "2048kbit",
                      "1024kbit", 100, 50, 1200, 100000000, "N/A");
    std::optional<SlotId> without =
        session_login("bob", "10.200.0.6", "10.200.0.6", "AA-BB-CC-DD-EE-06", "2048kbit",
                      "1024kbit", 100, 50, 0, 0, "iOS");
    const std::string kept_with =
        "|" + *slot_now(with_quota).accounting_session_id + "|1700000000|0|0|100|50\n";
    const std::string kept_without =
        "|" + *slot_now(without).accounting_session_id + "|1700000000|0|0|100|50\n";
    EXPECT_EQ("ann|10.200.0.5|AA-BB-CC-DD-EE-05|2048kbit|1024kbit|1200|99999850|N/A" + kept_with,
              session_backup_line(*session_copy(with_quota)));
    EXPECT_EQ("bob|10.200.0.6|AA-BB-CC-DD-EE-06|2048kbit|1024kbit|0|18446744073709551466|iOS" +
                  kept_without,
              session_backup_line(*session_copy(without)));
}

// Only two lines have a shape and an address the restore takes: ann's 8-field line and bob's. The
// lines of 7, 9 and 13 fields are skipped, far's address has no slot, and the empty line counts
// for nothing.
TEST_F(SessionBackupTest, RestoreSkipsShortLinesAndUnknownAddresses) {
    std::ofstream(path) << "ann|10.200.0.5|AA-BB-CC-DD-EE-05|2048kbit|1024kbit|1200|99999850|N/A\n"
                           "short|10.200.0.6|AA-BB-CC-DD-EE-06|2048kbit|1024kbit|1200|N/A\n"
                           "nine|10.200.0.9|AA-BB-CC-DD-EE-09|2048kbit|1024kbit|1200|5|N/A|"
                           "id\n"
                           "thirteen|10.200.0.10|AA-BB-CC-DD-EE-0A|2048kbit|1024kbit|1200|5|N/A|"
                           "id|1700000000|30|60|100\n"
                           "far|10.201.0.6|AA-BB-CC-DD-EE-07|2048kbit|1024kbit|1200|5|N/A\n"
                           "\n"
                           "bob|10.200.0.7|AA-BB-CC-DD-EE-08|2048kbit|1024kbit|0|"
                           "18446744073709551466|iOS\n";
    // The return value counts restored sessions, not lines read.
    EXPECT_EQ(2, backup_restore(path));
    std::vector<Session> active = session_active_copies();
    ASSERT_EQ(2u, active.size());
    // A line of the earlier format gets a new id and starts its totals at 0.
    EXPECT_EQ(14u, active[0].accounting_session_id.value_or("").size());
    EXPECT_EQ(0, active[0].time_used);
    EXPECT_EQ("ann", active[0].user_name);
    EXPECT_EQ("10.200.0.5", active[0].authorised_address);
    EXPECT_EQ(99999850u, active[0].data_quota);
    EXPECT_EQ(1200, active[0].remaining_time);
    EXPECT_EQ(0u, active[0].download_total);
    EXPECT_EQ("bob", active[1].user_name);
    // An 8-field line carries no totals, so the quota field read back becomes the data quota as it
    // stands, wrapped value included.
    EXPECT_EQ(18446744073709551466u, active[1].data_quota);
    // A remaining time of 0 restores as unlimited time, as it does at login.
    EXPECT_EQ(1, active[1].unlimited_time);
    // Only the 7-field line names this MAC; its absence shows that line restored nothing.
    EXPECT_FALSE(session_find_by_mac("AA-BB-CC-DD-EE-06"));
}

// The backup lives in /tmp: a file another user could have made or
// changed is no backup, nor is anything a link leads to.
TEST_F(SessionBackupTest, OnlyAFileOfItsOwnThatNobodyElseMayWriteIsRestored) {
    const std::string line = "ann|10.200.0.5|AA-BB-CC-DD-EE-05|2048kbit|1024kbit|1200|5|N/A\n";
    // own is a good line in a file of its own in the same directory; each case plants something at
    // path from it or beside it.
    const std::string own = dir.write("own", line);
    const struct {
        const char* name;
        std::function<void()> plant;
        bool restored;
    } cases[] = {
        {"written by an earlier run (0644)", [&] { std::filesystem::copy_file(own, path); }, true},
        {"writable by others",
         [&] {
             std::filesystem::copy_file(own, path);
             chmod(path.c_str(), 0666);
         },
         false},
        {"writable by its group",
         [&] {
             std::filesystem::copy_file(own, path);
             // 0620 adds group write to the owner's read and write; group write alone is enough to
             // refuse the file.
             chmod(path.c_str(), 0620);
         },
         false},
        {"a link to a good file", [&] { symlink(own.c_str(), path.c_str()); }, false},
        {"a FIFO", [&] { mkfifo(path.c_str(), 0600); }, false},
    };
    // Each case starts from an empty table and no file at path, so neither a planted file nor a
    // restored session carries into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session_table_clear();
        session_table_preallocate(LanClass::small);
        std::filesystem::remove(path);
        c.plant();
        // A refused file gives nullopt, as a missing one does, rather than 0, and the refusal is
        // logged with the path.
        EXPECT_EQ(c.restored ? std::optional<int>(1) : std::nullopt, backup_restore(path));
        EXPECT_EQ(c.restored, session_find_by_mac("AA-BB-CC-DD-EE-05").has_value());
        EXPECT_EQ(!c.restored, fake.logged_containing("Backup file " + path + " refused"));
        fake.clear();
    }
}

// A user name and device type as given at login: the free-text fields the escaping has to carry.
struct RoundTripCase {
    std::string user;
    std::string device;
};

TEST_F(SessionBackupTest, EveryLineRestoresTheSessionItWasWrittenFrom) {
    // forged is the tail of a whole second line. Written raw after a user name, or after a newline
    // in a device type, it would split one session into two or change its fields.
    const std::string forged = "|10.200.0.9|AA-BB-CC-DD-EE-09|9999kbit|9999kbit|0|5|N/A";
    // The cases cover a blank, a '|', a newline, a carriage return and tab, '%' signs that look
    // like escapes, and empty values.
    const RoundTripCase cases[] = {
        {"ann smith", "Windows Phone"}, {"eve" + forged, "N/A"}, {"bob", "iOS\nmal" + forged},
        {"carl\r", " Android\t"},       {"%41 50%", "%"},        {"", ""},
    };
    std::string lines;
    int address = 20;
    for (const RoundTripCase& c : cases) {
        std::string ip = "10.200.0." + std::to_string(address++);
        std::optional<SlotId> slot = session_login(c.user, ip, ip, "AA-BB-CC-DD-EE-FF", "2048kbit",
                                                   "512kbit", 0, 0, 600, 0, c.device);
        ASSERT_TRUE(slot);
        lines += session_backup_line(*session_copy(slot));
    }
    // The lines go straight to the file at path, without session_backup_write.
    dir.write("backup_users.txt", lines);
    session_table_clear();
    session_table_preallocate(LanClass::small);

    EXPECT_EQ(6, backup_restore(path));
    std::vector<Session> active = session_active_copies();
    ASSERT_EQ(6u, active.size());
    for (size_t i = 0; i < active.size(); ++i) {
        EXPECT_EQ("10.200.0." + std::to_string(20 + i), active[i].address);
        EXPECT_EQ(cases[i].user, active[i].user_name);
        EXPECT_EQ(cases[i].device, active[i].device_type);
        EXPECT_EQ("AA-BB-CC-DD-EE-FF", active[i].mac);
        EXPECT_EQ("512kbit", active[i].upload_rate);
        EXPECT_EQ(600, active[i].remaining_time);
    }
}

// A value with no '|' or newline is written as it is, blanks included. One with such a character
// starts with '%' and has each of them as '%' plus two capital hex digits, so "a|b" becomes
// "%a%7Cb".
TEST_F(SessionBackupTest, PlainValuesWithBlanksAreWrittenAsTheyAre) {
    std::optional<SlotId> slot =
        session_login("ann smith", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "2048kbit",
                      "1024kbit", 0, 0, 60, 0, "Windows Phone");
    EXPECT_EQ("ann smith|10.200.0.5|AA-BB-CC-DD-EE-05|2048kbit|1024kbit|60|0|Windows Phone|" +
                  *slot_now(slot).accounting_session_id + "|1700000000|0|0|0|0\n",
              session_backup_line(*session_copy(slot)));
    slot = session_login("a|b", "10.200.0.6", "10.200.0.6", "AA-BB-CC-DD-EE-06", "2048kbit",
                         "1024kbit", 0, 0, 60, 0, "x\ny");
    EXPECT_EQ("%a%7Cb|10.200.0.6|AA-BB-CC-DD-EE-06|2048kbit|1024kbit|60|0|%x%0Ay|" +
                  *slot_now(slot).accounting_session_id + "|1700000000|0|0|0|0\n",
              session_backup_line(*session_copy(slot)));
}

TEST_F(SessionBackupTest, APieceOfAnOverlongLineRestoresNothing) {
    // Cut at the limit, the rest of this line would restore a session with
    // the user name "uuuuu".
    dir.write("backup_users.txt", std::string(BACKUP_MAX_LINE + 5, 'u') +
                                      "|10.200.0.5|AA-BB-CC-DD-EE-05|1kbit|1kbit|0|5|N/A\n");
    // No piece of the cut line is restored, so the count is 0, not 1.
    EXPECT_EQ(0, backup_restore(path));
    EXPECT_TRUE(session_active_copies().empty());
}

// The longest user name the login form takes (99 characters), every one
// of them written as "%XX", with the largest numbers still makes a line the
// reader takes: the old 255-character limit skipped it.
TEST_F(SessionBackupTest, LongestSessionLinesAreRead) {
    // Each '|' is written as "%7C", so the user field alone is 1 + 99 * 3 = 298 characters, past
    // 255 before any other field.
    const std::string user(99, '|');
    std::optional<SlotId> slot = session_login(
        user, "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "4294967295kbit", "4294967295kbit",
        UINT64_MAX / 2, UINT64_MAX / 2, INT32_MIN, UINT64_MAX, "Windows Phone");
    dir.write("backup_users.txt", session_backup_line(*session_copy(slot)));
    EXPECT_GT(dir.read("backup_users.txt").size(), 255u);
    session_table_clear();
    session_table_preallocate(LanClass::small);
    EXPECT_EQ(1, backup_restore(path));
    EXPECT_EQ(user, session_active_copies().at(0).user_name);
}

// Every field a line keeps comes back: a restarted daemon goes on with the
// session the RADIUS server knows (its id, time used, totals, interim
// updates), not with a new one.
TEST_F(SessionBackupTest, RestoreKeepsTheSessionIdTimesTotalsAndInterimInterval) {
    std::optional<SlotId> slot =
        session_login("ann", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "2048kbit",
                      "1024kbit", 6000000000ull, 700, 1200, 9000000000ull, "N/A");
    session_update(*slot, [&](Session& s) {
        s.time_used = 345;
        s.interim_interval = 300;
        s.login_time = 1699999000;
    });
    const Session before = *session_copy(slot);
    dir.write("backup_users.txt", session_backup_line(before));
    session_table_clear();
    session_table_preallocate(LanClass::small);
    // Moving the wall clock shows that login_time comes from the line, not from the time of the
    // restore.
    fake.clock += 3600;  // a later start, another wall-clock time

    ASSERT_EQ(1, backup_restore(path));
    const Session after = session_active_copies().at(0);
    EXPECT_EQ(before.accounting_session_id, after.accounting_session_id);
    EXPECT_EQ(1699999000, after.login_time);
    EXPECT_EQ(345, after.time_used);
    EXPECT_EQ(300, after.interim_interval);
    EXPECT_EQ(6000000000ull, after.download_total);
    EXPECT_EQ(700u, after.upload_total);
    EXPECT_EQ(9000000000ull, after.data_quota);
    EXPECT_EQ(0, after.no_quota);
    EXPECT_EQ(1200, after.remaining_time);
    EXPECT_EQ(before.download_rate, after.download_rate);
    // The restored session writes the same line again, so a second backup and restore changes
    // nothing.
    EXPECT_EQ(session_backup_line(before), session_backup_line(after));
}

// A "%" that does not lead two capital hex digits makes the line unreadable,
// wherever in the field it stands.
TEST_F(SessionBackupTest, AFieldWithABrokenEscapeIsNotRead) {
    const std::string rest = "|10.200.0.5|AA-BB-CC-DD-EE-05|1kbit|1kbit|0|5|N/A";
    ASSERT_EQ("a|b", backup_line_read("%a%7Cb" + rest).value().user_name);
    // Each value breaks one rule: a '%' at the end, a single digit, a lowercase digit, a non-hex
    // character in either place, and an escape with one digit right after the leading marker.
    for (const char* user : {"%a%", "%a%7", "%a%7c", "%a%G1", "%a%1G", "%%7"}) {
        EXPECT_FALSE(backup_line_read(user + rest).has_value()) << user;
    }
}

TEST_F(SessionBackupTest, WrittenSessionsRestoreAndAFailedWriteSaysSo) {
    ASSERT_TRUE(session_login("ann", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "2048kbit",
                              "1024kbit", 0, 0, 60, 0, "N/A"));
    ASSERT_TRUE(session_backup_write(path));
    // A file in a directory that does not exist cannot be created: the write returns false and
    // logs "Cannot create".
    EXPECT_FALSE(session_backup_write(dir.file("absent/backup_users.txt")));
    const auto logs = fake.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.find("Cannot create") != std::string::npos;
    }));
    // The restore reads the first file, the one written successfully, into an empty table.
    session_table_clear();
    session_table_preallocate(LanClass::small);
    EXPECT_EQ(1, backup_restore(path));
    EXPECT_EQ("ann", session_active_copies().at(0).user_name);
}

TEST_F(SessionBackupTest, LongAndMissingFilesAreSafe) {
    // A missing file gives nullopt; an existing file with no good line gives 0.
    EXPECT_EQ(std::nullopt, backup_restore(path + ".absent"));
    // The 1000-character first field makes this line longer than the reader takes; the count of 0
    // shows that no piece of it was restored.
    std::ofstream(path) << std::string(1000, 'x') + "|10.200.0.5|AA|1k|1k|1|1|" +
                               std::string(600, 'y') + "\n";
    EXPECT_EQ(0, backup_restore(path));
}

}  // namespace
