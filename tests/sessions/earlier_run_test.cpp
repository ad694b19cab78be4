#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "accounting_fixture.h"
#include "firewall/client_rule_copies.h"
#include "sessions/session_backup.h"
#include "sessions/session_backup_recovery.h"

namespace {

// A router that an earlier run of the daemon left: the rules iptables-save
// shows, the backup file it wrote, and the RADIUS server stand-in of the
// accounting tests, which receives the Stops.
class EarlierRunTest : public AccountingFixture {
  protected:
    void SetUp() override {
        AccountingFixture::SetUp();
        rule_copies_forget_all();
        fake.reset();
        counters("", 0, 0);
        whitelist = dir.write("devwhitelist.txt", "10.200.0.30\n");
    }

    // The MAC match of the client that line() writes for the address: the
    // source direction of a logged-in client's rules is bound to it.
    static std::string mac_of(const std::string& address) {
        return " -m mac --mac-source 02:00:00:00:01:" + address.substr(address.rfind('.') + 1);
    }
    // The normal form of a client's rules with its slot's marks.
    static std::string rules_of(const std::string& address) {
        const Session* slot = session_find_by_ip(address);
        const long upload = strtol(slot->upload_mark.c_str(), nullptr, 0);
        const long download = strtol(slot->download_mark.c_str(), nullptr, 0);
        char marks[240];
        snprintf(marks, sizeof marks,
                 "-A PREROUTING -s %s/32%s -j MARK --set-xmark 0x%lx/0xffffffff\n"
                 "-A POSTROUTING -d %s/32 -j MARK --set-xmark 0x%lx/0xffffffff\n",
                 address.c_str(), mac_of(address).c_str(), upload, address.c_str(), download);
        return marks;
    }
    static std::string accepts_of(const std::string& address) {
        return "-A FORW_HSDEV -s " + address + "/32" + mac_of(address) +
               " -j ACCEPT\n-A FORW_HSDEV -d " + address +
               "/32 -j ACCEPT\n";
    }
    static std::string nat_accepts_of(const std::string& address) {
        return "-A PRE_HSDEV -s " + address + "/32" + mac_of(address) +
               " -j ACCEPT\n-A POST_HSDEV -d " + address +
               "/32 -j ACCEPT\n";
    }
    void router_holds(const std::vector<std::string>& whole,
                      const std::vector<std::string>& marks_only,
                      const std::vector<std::string>& accepts_only) {
        std::string mangle = "*mangle\n", nat = "*nat\n", filter = "*filter\n";
        for (const std::string& a : whole) {
            mangle += rules_of(a);
            nat += nat_accepts_of(a);
            filter += accepts_of(a);
        }
        for (const std::string& a : marks_only) mangle += rules_of(a);
        for (const std::string& a : accepts_only) filter += accepts_of(a);
        fake.rescript("iptables-save", ScriptedResult{0, mangle + "COMMIT\n" + nat + "COMMIT\n" +
                                                             filter + "COMMIT\n"});
    }

    // A backup line of a session that ran for 300 s and used 5000 bytes.
    static std::string line(const std::string& user, const std::string& address) {
        return user + "|" + address + "|02-00-00-00-01-" + address.substr(address.rfind('.') + 1) +
               "|2048kbit|1024kbit|3300|995000|N/A|id-" + user + "|1699990000|300|0|4000|1000\n";
    }
    void backup_written_ago(const std::string& text, int seconds) {
        dir.write("backup_users.txt", text);
        struct timespec times[2] = {{fake.clock - seconds, 0}, {fake.clock - seconds, 0}};
        utimensat(AT_FDCWD, backup.c_str(), times, 0);
    }

    // What the iptables-restore batches deleted.
    std::string deletions() {
        std::string all;
        for (const auto& [command, input] : fake.inputs()) {
            if (command.find("iptables-restore") != std::string::npos) all += input;
        }
        return all;
    }

    std::string whitelist;
};

TEST_F(EarlierRunTest, YoungBackupRestoresWhereRulesStandAndStopsTheRest) {
    router_holds({"10.200.0.10"}, {"10.200.0.11"}, {"10.200.0.12", "10.200.0.30"});
    backup_written_ago(
        line("ann", "10.200.0.10") + line("bob", "10.200.0.11") + line("cid", "10.200.0.13"), 100);
    const EarlierRun outcome = earlier_run_take_over(backup, 120, whitelist);
    EXPECT_EQ(1, outcome.restored);
    EXPECT_EQ(2, outcome.stopped);
    EXPECT_EQ(1, outcome.rules_removed);

    // ann goes on with the session the server knows.
    std::vector<Session> active = session_active_copies();
    ASSERT_EQ(1u, active.size());
    EXPECT_EQ("id-ann", active[0].accounting_session_id);
    EXPECT_EQ(300, active[0].time_used);

    // bob (rules incomplete) and cid (none) end under their own ids.
    std::vector<AcctPacket> stops = sent();
    ASSERT_EQ(2u, stops.size());
    for (const AcctPacket& stop : stops) {
        EXPECT_EQ(2u, stop.number(ACCT_STATUS_TYPE));
        EXPECT_EQ(11u, stop.number(ACCT_TERMINATE_CAUSE));
        EXPECT_EQ(300u, stop.number(ACCT_SESSION_TIME));
        EXPECT_EQ(4000u, stop.number(ACCT_OUTPUT_OCTETS));
    }
    EXPECT_EQ(
        (std::vector<std::string>{"remove 10.200.0.11 2048kbit 1024kbit",
                                  "remove 10.200.0.13 2048kbit 1024kbit", "remove 10.200.0.12  "}),
        calls());
    // bob's marks and the accepts no line names went; ann's rules and the
    // whitelisted device's accepts stay.
    const std::string deleted = deletions();
    EXPECT_NE(std::string::npos, deleted.find("-D PREROUTING -s 10.200.0.11/32"));
    EXPECT_NE(std::string::npos, deleted.find("-D FORW_HSDEV -s 10.200.0.12/32 "));
    EXPECT_EQ(std::string::npos, deleted.find("10.200.0.10/32"));
    EXPECT_EQ(std::string::npos, deleted.find("10.200.0.30/32"));
    EXPECT_TRUE(fake.logged_containing("Rules of 10.200.0.12 removed"));
    // The backup now holds what goes on.
    EXPECT_EQ(session_backup_line(active[0]), dir.read("backup_users.txt"));
}

TEST_F(EarlierRunTest, OldBackupStopsEverySessionAndRemovesItsRules) {
    router_holds({"10.200.0.10"}, {}, {});
    backup_written_ago(line("ann", "10.200.0.10"), 121);
    const EarlierRun outcome = earlier_run_take_over(backup, 120, whitelist);
    EXPECT_EQ(0, outcome.restored);
    EXPECT_EQ(1, outcome.stopped);
    EXPECT_TRUE(session_active_copies().empty());
    EXPECT_EQ(1u, sent().size());
    EXPECT_NE(std::string::npos, deletions().find("-D FORW_HSDEV -d 10.200.0.10/32 -j ACCEPT"));

    // Reload mode takes over whatever the backup's age.
    SetUp();
    router_holds({"10.200.0.10"}, {}, {});
    backup_written_ago(line("ann", "10.200.0.10"), 3600);
    EXPECT_EQ(1, earlier_run_take_over(backup, std::nullopt, whitelist).restored);
    EXPECT_TRUE(sent(100).empty());
}

}  // namespace
