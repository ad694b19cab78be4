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

TEST_F(SessionBackupTest, LongAndMissingFilesAreSafe) {
    EXPECT_EQ(-1, backup_restore(path + ".absent"));
    std::ofstream(path) << std::string(1000, 'x') + "|10.200.0.5|AA|1k|1k|1|1|" +
                               std::string(600, 'y') + "\n";
    EXPECT_EQ(0, backup_restore(path));
}

}  // namespace
