#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "accounting_fixture.h"
#include "firewall/iptables_backend.h"
#include "sessions/session_backup.h"
#include "sessions/session_backup_recovery.h"
#include "session_slot.h"

namespace {

// A router that an earlier run of the daemon left: the set elements ipset
// shows, the backup file it wrote, and the RADIUS server stand-in of the
// accounting tests, which receives the Stops.
class EarlierRunTest : public AccountingFixture {
  protected:
    void SetUp() override {
        AccountingFixture::SetUp();
        firewall_backend_install(std::make_unique<IptablesBackend>());
        fake.reset();
        counters("", 0, 0);
        whitelist = dir.write("devwhitelist.txt", "10.200.0.30\n");
    }
    void TearDown() override {
        firewall_backend_install(std::make_unique<IptablesBackend>());
        AccountingFixture::TearDown();
    }

    // The upload element of the client that line() writes for the address:
    // bound to its MAC.
    static std::string upload_of(const std::string& address) {
        return "add HS_UP_LAN " + address +
               ",02:00:00:00:01:" + address.substr(address.rfind('.') + 1) +
               " packets 1 bytes 100\n";
    }
    // The download element with the class of the address's slot.
    static std::string download_of(const std::string& address) {
        const long mark =
            strtol(slot_now(session_find_by_ip(address)).download_mark.c_str(), nullptr, 0);
        char priority[16];
        snprintf(priority, sizeof priority, "1:%lx", mark);
        return "add HS_DOWN " + address + " packets 1 bytes 400 skbprio " + priority + "\n";
    }
    void router_holds(const std::vector<std::string>& whole,
                      const std::vector<std::string>& download_only,
                      const std::vector<std::string>& upload_only,
                      const std::vector<std::string>& devices,
                      const std::vector<std::string>& bound_devices = {}) {
        std::string up, down, accepted, bound;
        for (const std::string& a : whole) {
            up += upload_of(a);
            down += download_of(a);
        }
        for (const std::string& a : download_only) down += download_of(a);
        for (const std::string& a : upload_only) up += upload_of(a);
        for (const std::string& a : devices) accepted += "add HS_DEVICES " + a + "\n";
        for (const std::string& a : bound_devices) {
            bound += "add HS_DEV_UP_LAN " + a + ",02:00:00:00:01:20\n";
        }
        fake.rescript("ipset save",
                      ScriptedResult{0,
                                     "create HS_UP_LAN bitmap:ip,mac range 10.200.0.0-10.200.0.255 "
                                     "counters\n" +
                                         up +
                                         "create HS_UP_GUEST bitmap:ip,mac range "
                                         "192.168.55.0-192.168.57.255 counters\n"
                                         "create HS_DOWN hash:ip counters skbinfo\n" +
                                         down + "create HS_DEVICES hash:ip\n" + accepted +
                                         "create HS_DEV_UP_LAN bitmap:ip,mac range "
                                         "10.200.0.0-10.200.0.255\n" +
                                         bound +
                                         "create HS_DEV_UP_GUEST bitmap:ip,mac range "
                                         "192.168.55.0-192.168.57.255\n"
                                         "create HS_DEV_DOWN hash:ip\n"});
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

    // What the set batches changed.
    std::string deletions() {
        std::string all;
        for (const auto& [command, input] : fake.inputs()) {
            if (command == "ipset -exist restore") all += input;
        }
        return all;
    }

    std::string whitelist;
};

TEST_F(EarlierRunTest, YoungBackupRestoresWhereRulesStandAndStopsTheRest) {
    router_holds({"10.200.0.10"}, {"10.200.0.11"}, {"10.200.0.12"}, {"10.200.0.30", "10.200.0.31"},
                 {"10.200.0.32"});
    backup_written_ago(
        line("ann", "10.200.0.10") + line("bob", "10.200.0.11") + line("cid", "10.200.0.13"), 100);
    const EarlierRun outcome = earlier_run_take_over(backup, 120, whitelist);
    EXPECT_EQ(1, outcome.restored);
    EXPECT_EQ(2, outcome.stopped);
    EXPECT_EQ(3, outcome.rules_removed);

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
    EXPECT_EQ((std::vector<std::string>{
                  "remove 10.200.0.11 2048kbit 1024kbit", "remove 10.200.0.13 2048kbit 1024kbit",
                  "remove 10.200.0.12  ", "remove 10.200.0.31  ", "remove 10.200.0.32  "}),
              calls());
    // bob's element, the element no line names, the accepts of a device no
    // whitelist entry names and of one the portal accepted by its MAC (it
    // is accepted again at its next request) went; ann's elements and the
    // whitelisted device's accepts stay.
    const std::string deleted = deletions();
    EXPECT_NE(std::string::npos, deleted.find("del HS_DOWN 10.200.0.11\n"));
    EXPECT_NE(std::string::npos, deleted.find("del HS_UP_LAN 10.200.0.12\n"));
    EXPECT_NE(std::string::npos, deleted.find("del HS_DEVICES 10.200.0.31\n"));
    EXPECT_NE(std::string::npos,
              deleted.find("del HS_DEV_UP_LAN 10.200.0.32\ndel HS_DEV_DOWN 10.200.0.32\n"));
    EXPECT_EQ(std::string::npos, deleted.find("10.200.0.10\n"));
    EXPECT_EQ(std::string::npos, deleted.find("10.200.0.30\n"));
    EXPECT_TRUE(fake.logged_containing("Rules of 10.200.0.12 removed"));
    EXPECT_TRUE(fake.logged_containing("Accepts of 10.200.0.31 removed"));
    // The backup now holds what goes on.
    EXPECT_EQ(session_backup_line(active[0]), dir.read("backup_users.txt"));
}

TEST_F(EarlierRunTest, OldBackupStopsEverySessionAndRemovesItsRules) {
    router_holds({"10.200.0.10"}, {}, {}, {});
    backup_written_ago(line("ann", "10.200.0.10"), 121);
    const EarlierRun outcome = earlier_run_take_over(backup, 120, whitelist);
    EXPECT_EQ(0, outcome.restored);
    EXPECT_EQ(1, outcome.stopped);
    EXPECT_TRUE(session_active_copies().empty());
    EXPECT_EQ(1u, sent().size());
    EXPECT_NE(std::string::npos, deletions().find("del HS_DOWN 10.200.0.10\n"));

    // Reload mode takes over whatever the backup's age.
    SetUp();
    router_holds({"10.200.0.10"}, {}, {}, {});
    backup_written_ago(line("ann", "10.200.0.10"), 3600);
    EXPECT_EQ(1, earlier_run_take_over(backup, std::nullopt, whitelist).restored);
    EXPECT_TRUE(sent(100).empty());
}

// A session kept with its rules keeps its rates in kbit; one an earlier run
// could not read, and so left unshaped, is shaped at speed_limit (here
// slowed to 512kbit at once: two seconds of that would pass the quota).
TEST_F(EarlierRunTest, KeptRulesMoveToRatesTheSessionReadsAnew) {
    const struct {
        const char* rates;  // as the earlier run wrote them
        const char* shaping;
    } cases[] = {
        {"2048kbit|1024kbit", nullptr},
        {"2m 4mbit|1mbit",
         "class replace dev br-lan parent 1:0 classid 1:0x12 htb rate 512kbit ceil 512kbit\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rates);
        SetUp();
        router_holds({"10.200.0.10"}, {}, {}, {});
        std::string text = line("ann", "10.200.0.10");
        text.replace(text.find("2048kbit|1024kbit"), 17, c.rates);
        backup_written_ago(text, 10);
        EXPECT_EQ(1, earlier_run_take_over(backup, std::nullopt, whitelist).restored);
        std::string tc;
        for (const auto& [command, input] : fake.inputs()) {
            if (command == "tc -force -batch -") tc += input;
        }
        if (c.shaping) {
            EXPECT_EQ(0u, tc.find(c.shaping)) << tc;
        } else {
            EXPECT_EQ("", tc);
        }
    }
}

}  // namespace
