/*
 * Tests three functions over plain ApRecord values, with no global state. sctrl_elect_master sets
 * the master flag in the list and returns whether the master changed, together with log lines.
 * sctrl_periods picks the status and record periods from the reporting switch, the settings and
 * whether the master is fresh. sctrl_clear_election_data resets a record's election fields. Table
 * cases build their records with list_of and check the result against expected masters, flags,
 * lines or periods.
 */
#include "controller/sctrl_election.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One table row: an address, its points, and whether it starts out as master.
struct Peer {
    const char* address;
    double points;
    int master;
};

// Order is kept, which matters because a tie goes to the earlier record.
std::vector<ApRecord> list_of(const std::vector<Peer>& peers) {
    std::vector<ApRecord> records;
    for (const Peer& peer : peers) {
        ApRecord record;
        record.address = peer.address;
        record.data.points = peer.points;
        record.master = peer.master;
        records.push_back(record);
    }
    return records;
}

// Returns every flagged address in list order, so a case with two masters would show both.
std::vector<std::string> masters_of(const std::vector<ApRecord>& records) {
    std::vector<std::string> masters;
    for (const ApRecord& record : records) {
        if (record.master) masters.push_back(record.address);
    }
    return masters;
}

TEST(ElectionTest, HighestPointsWinAndTiesKeepTheFirstDiscovered) {
    struct Case {
        const char* name;
        std::vector<Peer> before;
        std::vector<std::string> masters;
        int changed;
        std::vector<std::string> log;
    };
    // Zero points counts as no answer: a list where all have 0 elects nobody. A demoted master
    // logs a SLAVE line, but master_changed is 1 only when a new master is named. Points are
    // logged with six decimals (300.25 as 300.250000), and re-electing the same master logs
    // nothing.
    const Case cases[] = {
        {"empty list", {}, {}, 0, {}},
        {"highest wins",
         {{"10.0.0.2", 120.5, 0}, {"10.0.0.3", 300.25, 0}, {"10.0.0.4", 90, 0}},
         {"10.0.0.3"},
         1,
         {"MASTER IS : 10.0.0.3 - POINTS 300.250000"}},
        {"tie keeps the first discovered",
         {{"10.0.0.9", 200, 0}, {"10.0.0.10", 200, 0}},
         {"10.0.0.9"},
         1,
         {"MASTER IS : 10.0.0.9 - POINTS 200.000000"}},
        {"nobody answered yet", {{"10.0.0.2", 0, 0}, {"10.0.0.3", 0, 0}}, {}, 0, {}},
        {"a demoted master with no points left loses the flag",
         {{"10.0.0.2", 0, 1}, {"10.0.0.3", 0, 0}},
         {},
         0,
         {"SLAVE IS : 10.0.0.2 - POINTS 0.000000"}},
        {"a demoted master hands over",
         {{"10.0.0.2", 0, 1}, {"10.0.0.3", 150, 0}},
         {"10.0.0.3"},
         1,
         {"SLAVE IS : 10.0.0.2 - POINTS 0.000000", "MASTER IS : 10.0.0.3 - POINTS 150.000000"}},
        {"a better peer takes over",
         {{"10.0.0.2", 100, 1}, {"10.0.0.3", 150, 0}},
         {"10.0.0.3"},
         1,
         {"SLAVE IS : 10.0.0.2 - POINTS 100.000000", "MASTER IS : 10.0.0.3 - POINTS 150.000000"}},
        {"the same master again is no change",
         {{"10.0.0.2", 100, 1}, {"10.0.0.3", 50, 0}},
         {"10.0.0.2"},
         0,
         {}},
    };
    for (const Case& c : cases) {
        std::vector<ApRecord> records = list_of(c.before);
        SctrlElection election = sctrl_elect_master(records);
        EXPECT_EQ(c.masters, masters_of(records)) << c.name;
        EXPECT_EQ(c.changed, election.master_changed) << c.name;
        EXPECT_EQ(c.log, election.log_lines) << c.name;
    }
}

// Settings below the minimum are raised (10, 20 becomes 15, 30), and 0 means no setting (60,
// 3600). A fresh master gets record period 5 whatever the setting. With reporting off the settings
// are ignored (60, 3600), but a fresh master still gets 5.
TEST(ElectionTest, PeriodsKeepTheirBounds) {
    struct Case {
        bool reporting;
        int status_setting, record_setting;
        bool fresh_master;
        int status, record;
    };
    const Case cases[] = {
        {true, 10, 20, false, 15, 30},    // both raised to their shortest
        {true, 0, 0, false, 60, 3600},    // no settings: quiet
        {true, 45, 120, false, 45, 120},  // settings taken as they are
        {true, 30, 120, true, 30, 5},     // a fresh master reports at once
        {true, 30, 0, true, 30, 5},
        {false, 30, 120, false, 60, 3600},  // reporting off ignores the settings
        {false, 0, 0, true, 60, 5},
    };
    for (const Case& c : cases) {
        SctrlPeriods periods =
            sctrl_periods(c.reporting, c.status_setting, c.record_setting, c.fresh_master);
        EXPECT_EQ(c.status, periods.status)
            << c.reporting << " " << c.status_setting << " " << c.record_setting;
        EXPECT_EQ(c.record, periods.record)
            << c.reporting << " " << c.status_setting << " " << c.record_setting;
    }
}

// After clearing, only address, MAC and model remain. The rest of data is compared as a whole
// against a default record, and answered and master drop to 0.
TEST(ElectionTest, ClearingElectionDataKeepsIdentity) {
    ApRecord record;
    record.address = "10.0.0.2";
    record.answered = record.master = 1;
    record.data.points = 99;
    record.data.mac = "02-00-00-00-00-02";
    record.data.model = "Box";
    record.data.uptime = 1234;
    record.data.public_ip = "203.0.113.9";
    record.data.dhcp_option = "6,1.1.1.1";
    record.data.active_sessions = record.data.autostart = record.data.hotspot_enabled = 1;
    sctrl_clear_election_data(record);
    ApRecord expected;
    expected.address = "10.0.0.2";
    expected.data.mac = "02-00-00-00-00-02";
    expected.data.model = "Box";
    EXPECT_EQ(expected.data, record.data);
    EXPECT_EQ(0, record.answered);
    EXPECT_EQ(0, record.master);
}

}  // namespace
