#include "sessions/session_backup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"
#include "temp_dir.h"

namespace {

class SessionBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_table_clear();
        session_table_preallocate(LanClass::small);
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    std::string path = dir.file("backup_users.txt");
};

TEST_F(SessionBackupTest, LineCarriesRemainingQuotaModulo64Bits) {
    Session* with_quota = session_login("ann", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05",
                                        "2048kbit", "1024kbit", 100, 50, 1200, 100000000, "N/A");
    Session* without = session_login("bob", "10.200.0.6", "10.200.0.6", "AA-BB-CC-DD-EE-06",
                                     "2048kbit", "1024kbit", 100, 50, 0, 0, "iOS");
    EXPECT_EQ("ann|10.200.0.5|AA-BB-CC-DD-EE-05|2048kbit|1024kbit|1200|99999850|N/A\n",
              session_backup_line(*session_copy(with_quota)));
    EXPECT_EQ("bob|10.200.0.6|AA-BB-CC-DD-EE-06|2048kbit|1024kbit|0|18446744073709551466|iOS\n",
              session_backup_line(*session_copy(without)));
}

TEST_F(SessionBackupTest, RestoreSkipsShortLinesAndUnknownAddresses) {
    std::ofstream(path) << "ann|10.200.0.5|AA-BB-CC-DD-EE-05|2048kbit|1024kbit|1200|99999850|N/A\n"
                           "short|10.200.0.6|AA-BB-CC-DD-EE-06|2048kbit|1024kbit|1200|N/A\n"
                           "far|10.201.0.6|AA-BB-CC-DD-EE-07|2048kbit|1024kbit|1200|5|N/A\n"
                           "\n"
                           "bob|10.200.0.7|AA-BB-CC-DD-EE-08|2048kbit|1024kbit|0|"
                           "18446744073709551466|iOS\n";
    EXPECT_EQ(2, backup_restore(path));
    std::vector<Session> active = session_active_copies();
    ASSERT_EQ(2u, active.size());
    EXPECT_EQ("ann", active[0].user_name);
    EXPECT_EQ("10.200.0.5", active[0].authorised_address);
    EXPECT_EQ(99999850u, active[0].data_quota);
    EXPECT_EQ(1200, active[0].remaining_time);
    EXPECT_EQ(0u, active[0].download_total);
    EXPECT_EQ("bob", active[1].user_name);
    EXPECT_EQ(18446744073709551466u, active[1].data_quota);
    EXPECT_EQ(1, active[1].unlimited_time);
    EXPECT_EQ(nullptr, session_find_by_mac("AA-BB-CC-DD-EE-06"));
}

struct RoundTripCase {
    std::string user;
    std::string device;
};

TEST_F(SessionBackupTest, EveryLineRestoresTheSessionItWasWrittenFrom) {
    const std::string forged = "|10.200.0.9|AA-BB-CC-DD-EE-09|9999kbit|9999kbit|0|5|N/A";
    const RoundTripCase cases[] = {
        {"ann smith", "Windows Phone"}, {"eve" + forged, "N/A"}, {"bob", "iOS\nmal" + forged},
        {"carl\r", " Android\t"},       {"%41 50%", "%"},        {"", ""},
    };
    std::string lines;
    int address = 20;
    for (const RoundTripCase& c : cases) {
        std::string ip = "10.200.0." + std::to_string(address++);
        Session* slot = session_login(c.user, ip, ip, "AA-BB-CC-DD-EE-FF", "2048kbit", "512kbit", 0,
                                      0, 600, 0, c.device);
        ASSERT_NE(nullptr, slot);
        lines += session_backup_line(*session_copy(slot));
    }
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

TEST_F(SessionBackupTest, PlainValuesWithBlanksAreWrittenAsTheyAre) {
    Session* slot = session_login("ann smith", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05",
                                  "2048kbit", "1024kbit", 0, 0, 60, 0, "Windows Phone");
    EXPECT_EQ("ann smith|10.200.0.5|AA-BB-CC-DD-EE-05|2048kbit|1024kbit|60|0|Windows Phone\n",
              session_backup_line(*session_copy(slot)));
    slot = session_login("a|b", "10.200.0.6", "10.200.0.6", "AA-BB-CC-DD-EE-06", "2048kbit",
                         "1024kbit", 0, 0, 60, 0, "x\ny");
    EXPECT_EQ("%a%7Cb|10.200.0.6|AA-BB-CC-DD-EE-06|2048kbit|1024kbit|60|0|%x%0Ay\n",
              session_backup_line(*session_copy(slot)));
}

TEST_F(SessionBackupTest, APieceOfAnOverlongLineRestoresNothing) {
    // Cut at 255 characters, the rest of this line would restore a session
    // with the user name "uuuuu".
    dir.write("backup_users.txt",
              std::string(260, 'u') + "|10.200.0.5|AA-BB-CC-DD-EE-05|1kbit|1kbit|0|5|N/A\n");
    EXPECT_EQ(0, backup_restore(path));
    EXPECT_TRUE(session_active_copies().empty());
}

TEST_F(SessionBackupTest, LongAndMissingFilesAreSafe) {
    EXPECT_EQ(-1, backup_restore(path + ".absent"));
    std::ofstream(path) << std::string(1000, 'x') + "|10.200.0.5|AA|1k|1k|1|1|" +
                               std::string(600, 'y') + "\n";
    EXPECT_EQ(0, backup_restore(path));
}

}  // namespace
