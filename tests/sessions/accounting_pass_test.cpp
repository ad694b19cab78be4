/*
 * Drives accounting_pass through the fixture, which scripts the ipset listing the pass reads,
 * advances both clocks and captures the accounting packets and client-rule calls that follow.
 * Tests log sessions in or restore them from a backup file, change the listed counters between
 * passes and check totals, time, idle countdown, throttling, backups and the Stop or interim
 * updates sent. Tests looping over cases call SetUp again so each case starts from an empty table
 * and a fresh listing.
 */
#include "sessions/accounting_pass.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accounting_fixture.h"
#include "controller/sctrl_rates.h"
#include "session_slot.h"

namespace {

class AccountingPassTest : public AccountingFixture {};

TEST_F(AccountingPassTest, TotalsAreCountersPlusBasesAndDeltasBetweenPasses) {
    log_in("10.200.0.10", 3600, 0, "2048kbit", "1024kbit", 100, 50);
    log_in("10.200.0.12", 3600, 0);
    listings({{"10.200.0.10", 1000}, {"10.200.0.12", 5000000000ull}, {"10.200.0.11", 99}},
             {{"10.200.0.10", 200}, {"10.200.0.12", 4294967297ull}, {"10.200.0.11", 99}});
    pass_after();
    Session first = *session_copy(session_find_by_ip("10.200.0.10"));
    EXPECT_EQ(1100u, first.download_total);
    EXPECT_EQ(1000u, first.download_delta);
    EXPECT_EQ(250u, first.upload_total);
    EXPECT_EQ(200u, first.upload_delta);
    EXPECT_EQ(1, first.time_used);
    EXPECT_EQ(3599, first.remaining_time);
    EXPECT_EQ(5000000000u, slot_now(session_find_by_ip("10.200.0.12")).download_total);
    EXPECT_EQ(2, session_active_count());  // the free slot 10.200.0.11 is not counted

    listings({{"10.200.0.10", 1500}}, {{"10.200.0.10", 200}});
    pass_after(2);
    Session second = *session_copy(session_find_by_ip("10.200.0.10"));
    EXPECT_EQ(1600u, second.download_total);
    EXPECT_EQ(500u, second.download_delta);
    EXPECT_EQ(0u, second.upload_delta);
    EXPECT_EQ(3, second.time_used);
    EXPECT_EQ(1, session_active_count());
    EXPECT_TRUE(calls().empty());
}

// In these cases idle time follows the upload counter: 5000 bytes down still end the session at 30
// s, 10 bytes up keep it. When time or quota and idle are reached in the same pass, the cause is
// 5, not 4.
TEST_F(AccountingPassTest, SessionsEndWithTheCauseOfTheLimitThatComesFirst) {
    struct Case {
        const char* name;
        int32_t time;       // 0: unlimited
        uint64_t quota;     // 0: none
        int idle_after;     // max_inactive_time
        int seconds;        // until the pass
        uint64_t down, up;  // counters at the pass
        int cause;          // 0: the session goes on
    };
    // The quota counts both directions together: 600 + 400 reaches 1000 and ends the session, 600
    // + 399 does not, and 3 GiB + 2 GiB meets 5 GiB exactly.
    const Case cases[] = {
        {"idle", 0, 0, 30, 30, 5000, 0, 4},
        {"idle, not yet", 0, 0, 30, 29, 5000, 0, 0},
        {"upload resets idle", 0, 0, 30, 30, 0, 10, 0},
        {"time", 60, 0, 900, 60, 0, 10, 5},
        {"time before idle", 60, 0, 30, 60, 0, 0, 5},
        {"time not yet", 60, 0, 900, 59, 0, 10, 0},
        {"quota", 0, 1000, 900, 1, 600, 400, 5},
        {"quota before idle", 0, 1000, 1, 1, 1000, 0, 5},
        {"quota not yet", 0, 1000, 900, 1, 600, 399, 0},
        // Totals and quota above 4 GiB add up as 64-bit numbers.
        {"quota above 4 GiB used up exactly", 0, 5ull << 30, 900, 1, 3ull << 30, 2ull << 30, 5},
        {"quota above 4 GiB, one byte left", 0, 5ull << 30, 900, 1, 3ull << 30, (2ull << 30) - 1,
         0},
        {"no quota, no time", 0, 0, 900, 5000, 1ull << 40, 1ull << 40, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        daemon_state().max_inactive_time = c.idle_after;
        std::optional<SlotId> slot = log_in("10.200.0.10", c.time, c.quota, "8kbit", "8kbit");
        // A small quota has the login slow the rates already.
        const std::string removal = "remove 10.200.0.10 " + *slot_now(slot).download_rate + " " +
                                    *slot_now(slot).upload_rate;
        counters("10.200.0.10", c.down, c.up);
        pass_after(c.seconds);
        std::vector<AcctPacket> packets = sent(c.cause ? 1000 : 100);
        std::vector<std::string> rule_calls = calls();
        if (c.cause == 0) {
            EXPECT_TRUE(packets.empty()) << c.name;
            EXPECT_TRUE(rule_calls.empty()) << c.name;
            EXPECT_TRUE(session_active(slot_now(session_find_by_ip("10.200.0.10")))) << c.name;
            EXPECT_EQ(1, session_active_count()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, packets.size()) << c.name;
        EXPECT_EQ(2u, packets[0].number(ACCT_STATUS_TYPE)) << c.name;
        EXPECT_EQ(uint32_t(c.cause), packets[0].number(ACCT_TERMINATE_CAUSE)) << c.name;
        // Download is reported as output octets and upload as input octets, each cut to 32 bits,
        // with the seconds since login as session time.
        EXPECT_EQ(uint32_t(c.down), packets[0].number(ACCT_OUTPUT_OCTETS)) << c.name;
        EXPECT_EQ(uint32_t(c.up), packets[0].number(ACCT_INPUT_OCTETS)) << c.name;
        EXPECT_EQ(uint32_t(c.seconds), packets[0].number(ACCT_SESSION_TIME)) << c.name;
        EXPECT_EQ(std::vector<std::string>{removal}, rule_calls) << c.name;
        EXPECT_FALSE(slot_now(session_find_by_ip("10.200.0.10")).in_use) << c.name;
        EXPECT_EQ(0, session_active_count()) << c.name;
    }
}

// After the first pass 3000000 - 600000 = 2400000 bytes remain, more than two seconds at both
// rates, so nothing happens; after the second 2300000 remain, fewer, and one throttle call
// carrying the old rates lowers both to 512kbit.
TEST_F(AccountingPassTest, NearQuotaThrottlesOnceAndKeepsTheSession) {
    // 8192kbit gives 1048576 bytes a second: two seconds of both rates is
    // 2359296 bytes.
    log_in("10.200.0.10", 0, 3000000, "8192kbit", "1024kbit");
    counters("10.200.0.10", 600000, 0);
    pass_after();
    EXPECT_TRUE(calls().empty());

    counters("10.200.0.10", 700000, 0);
    pass_after();
    EXPECT_EQ(std::vector<std::string>({"throttle 10.200.0.10 8192kbit 1024kbit"}), calls());
    Session throttled = *session_copy(session_find_by_ip("10.200.0.10"));
    EXPECT_EQ("512kbit", throttled.download_rate);
    EXPECT_EQ("512kbit", throttled.upload_rate);
    EXPECT_EQ(THROTTLE_RATE_VALUE, throttled.download_rate_value);
    EXPECT_EQ(THROTTLE_RATE_VALUE, throttled.upload_rate_value);

    // An already throttled session is not throttled again, and 2900000 bytes stay under the quota,
    // so no Stop is sent.
    counters("10.200.0.10", 2900000, 0);
    pass_after();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(sent(100).empty());

    // Slow sessions and sessions without a quota are never throttled.
    SetUp();
    // Only 1000 of 3000000 bytes remain, well under two seconds at 4096kbit each way (1048576
    // bytes), yet no throttle is called.
    log_in("10.200.0.11", 0, 3000000, "4096kbit", "4096kbit");
    log_in("10.200.0.12", 0, 0, "8192kbit", "8192kbit");
    listings({{"10.200.0.11", 2999000}, {"10.200.0.12", 1ull << 35}},
             {{"10.200.0.11", 0}, {"10.200.0.12", 0}});
    pass_after();
    EXPECT_TRUE(calls().empty());
}

TEST_F(AccountingPassTest, InterimUpdatesAtTheGrantedInterval) {
    std::optional<SlotId> slot = log_in("10.200.0.10", 0, 0);
    clock_seconds_refresh();
    session_update(*slot, [&](Session& s) {
        s.interim_interval = 60;
        s.last_interim = clock_seconds();
    });
    counters("10.200.0.10", 6000000000ull, 300);
    // At 59 s nothing is due; at 60 s the pass with interim 0 sends nothing, and the next pass,
    // with no time added, sends the update still due.
    pass_after(59);
    EXPECT_TRUE(sent(100).empty());
    pass_after(1, 0);  // due, but this pass sends no updates
    EXPECT_TRUE(sent(100).empty());
    pass_after(0);
    std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(3u, packets[0].number(ACCT_STATUS_TYPE));
    // 6000000000 = 1 × 2^32 + 1705032704, so output octets carry the low 32 bits and output
    // gigawords carry 1.
    EXPECT_EQ(uint32_t(6000000000ull), packets[0].number(ACCT_OUTPUT_OCTETS));
    EXPECT_EQ(1u, packets[0].number(ACCT_OUTPUT_GIGAWORDS));
    EXPECT_EQ(300u, packets[0].number(ACCT_INPUT_OCTETS));
    EXPECT_EQ(60u, packets[0].number(ACCT_SESSION_TIME));
    pass_after(59);
    EXPECT_TRUE(sent(100).empty());
    pass_after(1);
    EXPECT_EQ(1u, sent().size());
}

TEST_F(AccountingPassTest, InterimUpdatesGoToEveryActiveSessionListedOrNot) {
    clock_seconds_refresh();
    for (const char* address : {"10.200.0.10", "10.200.0.11"}) {
        std::optional<SlotId> slot = log_in(address, 0, 0);
        session_update(*slot, [&](Session& s) {
            s.interim_interval = 60;
            s.last_interim = clock_seconds();
        });
    }
    // 10.200.0.11 has lost its upload element.
    listings({{"10.200.0.10", 700}, {"10.200.0.11", 900}}, {{"10.200.0.10", 300}});
    pass_after(60);
    std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(2u, packets.size());
    for (const AcctPacket& packet : packets) EXPECT_EQ(3u, packet.number(ACCT_STATUS_TYPE));
}

// A session whose counting elements are gone is served uncounted: its rules are put
// back once two passes in a row missed them, and its totals go on from
// where the old counters left them.
TEST_F(AccountingPassTest, MissingCountingRulesAreLoggedAndPutBack) {
    const struct {
        const char* name;
        bool download_listed;
        bool upload_listed;
        int since_login;
        bool listed_again;  // in the second pass
        bool restored;
    } cases[] = {
        {"both listed", true, true, 40, true, false},
        {"upload rule gone", true, false, 40, false, true},
        {"download rule gone", false, true, 40, false, true},
        {"both gone", false, false, 40, false, true},
        {"gone for one pass", false, false, 40, true, false},
        {"login still placing its rules", false, false, 5, false, false},
    };
    // Two passes run, at since_login - 1 and since_login seconds. Rules come back as a remove then
    // an add at the session's rates only when an element is missing in both passes of a
    // 40-second-old session; at 5 s nothing happens.
    for (const auto& c : cases) {
        SetUp();
        fake.clear();
        log_in("10.200.0.10", 0, 0, "2048kbit", "1024kbit", 100, 50);
        std::vector<Counter> down, up;
        if (c.download_listed) down.push_back({"10.200.0.10", 1000});
        if (c.upload_listed) up.push_back({"10.200.0.10", 500});
        listings(down, up);
        pass_after(c.since_login - 1);
        if (c.listed_again) counters("10.200.0.10", 1000, 500);
        pass_after();
        if (!c.restored) {
            EXPECT_TRUE(calls().empty()) << c.name;
            EXPECT_FALSE(fake.logged_containing("missing")) << c.name;
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{"remove 10.200.0.10 2048kbit 1024kbit",
                                            "add 10.200.0.10 2048kbit 1024kbit"}),
                  calls())
            << c.name;
        EXPECT_TRUE(fake.logged_containing("Counting rules of 10.200.0.10 missing")) << c.name;
        // A listed direction keeps base plus counter (100 + 1000 down, 50 + 500 up), a missing one
        // only its base; the next listing's 7 and 3 are then added on top.
        const uint64_t download = c.download_listed ? 1100 : 100;
        const uint64_t upload = c.upload_listed ? 550 : 50;
        counters("10.200.0.10", 7, 3);
        pass_after();
        EXPECT_EQ(download + 7, slot_now(session_find_by_ip("10.200.0.10")).download_total)
            << c.name;
        EXPECT_EQ(upload + 3, slot_now(session_find_by_ip("10.200.0.10")).upload_total) << c.name;
        EXPECT_TRUE(calls().empty()) << c.name;
    }

    // A listing that holds no sets (ipset failed, or the sets are coming
    // down) tells nothing.
    SetUp();
    log_in("10.200.0.10", 0, 0);
    // Exit status 1 with no output: three passes 40 s apart make no rule calls.
    fake.rescript(COUNTER_LISTING, ScriptedResult{1, ""});
    for (int pass = 0; pass < 3; pass++) pass_after(40);
    EXPECT_TRUE(calls().empty());
}

// The wall clock is stepped (`date --set` from the time service, a router
// without a battery starting at an old date) while the session runs: its
// time, idle allowance and interim updates follow the monotonic clock alone.
TEST_F(AccountingPassTest, WallClockStepsChangeNoSessionTime) {
    constexpr int64_t YEAR = 365 * 24 * 3600;
    struct Case {
        const char* name;
        int64_t step;  // applied to the wall clock after the 20th second
    };
    const Case cases[] = {
        {"a year forward", YEAR},
        {"a year back", -YEAR},
        {"back to 1970", -1700000000},
        {"forward past 2038", 3 * YEAR * 10},
    };
    for (const Case& c : cases) {
        SetUp();
        daemon_state().max_inactive_time = 40;
        std::optional<SlotId> slot = log_in("10.200.0.10", 60, 0);
        clock_seconds_refresh();
        session_update(*slot, [&](Session& s) {
            s.interim_interval = 30;
            s.last_interim = clock_seconds();
        });
        std::vector<int> interims_at;
        // Upload rises by one a second until 25 and then stays, so idle time starts at 25 s; the
        // wall clock jumps right after the 20th pass.
        for (int second = 1; second < 60; ++second) {
            counters("10.200.0.10", 1000, second < 25 ? second : 25);  // idle from 25 s on
            pass_after();
            if (second == 20) fake.clock += c.step;
            for (const AcctPacket& p : sent(second % 30 == 0 ? 300 : 1)) {
                if (p.number(ACCT_STATUS_TYPE) == 3) interims_at.push_back(second);
            }
        }
        Session s = *session_copy(slot);
        ASSERT_TRUE(session_active(s)) << c.name;
        // After 59 passes the 60 s limit leaves 1 s; idle since 25 s uses 34 of the 40 allowed,
        // leaving 6; the one update came at 30 s. The 60th pass ends with cause 5 and session time
        // 60 whichever way the wall clock moved.
        EXPECT_EQ(1, s.remaining_time) << c.name;
        EXPECT_EQ(59, s.time_used) << c.name;
        EXPECT_EQ(6, s.idle_countdown) << c.name;
        EXPECT_EQ(std::vector<int>{30}, interims_at) << c.name;
        pass_after();
        std::vector<AcctPacket> packets = sent();
        ASSERT_EQ(1u, packets.size()) << c.name;
        EXPECT_EQ(5u, packets[0].number(ACCT_TERMINATE_CAUSE)) << c.name;
        EXPECT_EQ(60u, packets[0].number(ACCT_SESSION_TIME)) << c.name;
    }
}

// Each line holds the remaining time 3600 - pass, the quota left 1000000000 - 1500 = 999998500,
// the session id, the passes as time used and totals 1000 and 500. Removing the file after each
// check makes its reappearance mark the next write.
TEST_F(AccountingPassTest, BackupOnTheEleventhPassThenEveryTenth) {
    const std::string id = *slot_now(log_in("10.200.0.10", 3600, 1000000000)).accounting_session_id;
    counters("10.200.0.10", 1000, 500);
    std::vector<int> written;
    for (int pass = 1; pass <= 31; pass++) {
        pass_after();
        if (std::filesystem::exists(backup)) {
            written.push_back(pass);
            EXPECT_EQ("ann|10.200.0.10|02-00-00-00-01-01|2048kbit|1024kbit|" +
                          std::to_string(3600 - pass) + "|999998500|N/A|" + id + "|1700000000|" +
                          std::to_string(pass) + "|0|1000|500\n",
                      dir.read("backup_users.txt"));
            std::filesystem::remove(backup);
        }
    }
    EXPECT_EQ(std::vector<int>({11, 21, 31}), written);

    // Ended sessions leave the file; an empty table writes an empty file.
    counters("10.200.0.10", 1000000000, 1000);
    for (int pass = 1; pass <= 10; pass++) pass_after();
    EXPECT_EQ("", dir.read("backup_users.txt"));
}

// The first pass after the restore takes the listed 40000 + 10000 as its starting point:
// download_total shows 40000, yet none of it counts against the 1000-byte quota. Growth of 600 +
// 399 = 999 keeps the session, one more byte ends it, and the Stop reports the full counters.
TEST_F(AccountingPassTest, RestoredSessionIsNotChargedForBytesCountedBeforeTheRestart) {
    dir.write("restore.txt", "ann|10.200.0.10|02-00-00-00-01-01|2048kbit|1024kbit|3600|1000|N/A\n");
    ASSERT_EQ(1, backup_restore(dir.file("restore.txt")));
    // The kept elements already counted 50000 bytes before the restart.
    counters("10.200.0.10", 40000, 10000);
    pass_after();
    EXPECT_TRUE(session_active(slot_now(session_find_by_ip("10.200.0.10"))));
    EXPECT_EQ(40000u, slot_now(session_find_by_ip("10.200.0.10")).download_total);
    counters("10.200.0.10", 40600, 10000);
    pass_after();
    EXPECT_EQ(40600u, slot_now(session_find_by_ip("10.200.0.10")).download_total);
    EXPECT_TRUE(sent(100).empty());
    // 999 of the 1000 bytes left: still on; the next one ends it.
    counters("10.200.0.10", 40600, 10399);
    pass_after();
    EXPECT_TRUE(sent(100).empty());
    counters("10.200.0.10", 40600, 10400);
    pass_after();
    std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(5u, packets[0].number(ACCT_TERMINATE_CAUSE));
    EXPECT_EQ(40600u, packets[0].number(ACCT_OUTPUT_OCTETS));
    EXPECT_EQ(10400u, packets[0].number(ACCT_INPUT_OCTETS));

    // A session restored without a quota keeps going whatever its counters.
    dir.write("restore.txt",
              "bob|10.200.0.11|02-00-00-00-01-02|2048kbit|1024kbit|0|18446744073709551000|N/A\n");
    ASSERT_EQ(1, backup_restore(dir.file("restore.txt")));
    // Counters of 2^40 bytes each way still send no Stop.
    counters("10.200.0.11", 1ull << 40, 1ull << 40);
    pass_after();
    EXPECT_TRUE(session_active(slot_now(session_find_by_ip("10.200.0.11"))));
    EXPECT_TRUE(sent(100).empty());
}

// A line that kept the totals: they go on from the counters (which count
// from the login), the Stop reports the whole session under its own id.
TEST_F(AccountingPassTest, RestoredTotalsGoOnFromTheKeptCounters) {
    dir.write("restore.txt",
              "ann|10.200.0.10|02-00-00-00-01-01|2048kbit|1024kbit|3600|1000|N/A|id-ann|"
              "1699990000|300|0|40000|10000\n");
    ASSERT_EQ(1, backup_restore(dir.file("restore.txt")));
    // 500 bytes came after the backup was written.
    counters("10.200.0.10", 40500, 10000);
    pass_after();
    Session s = *session_copy(session_find_by_ip("10.200.0.10"));
    EXPECT_EQ(40500u, s.download_total);
    EXPECT_EQ(10000u, s.upload_total);
    EXPECT_EQ(301, s.time_used);
    counters("10.200.0.10", 40500, 10999);
    pass_after();
    EXPECT_TRUE(sent(100).empty());
    counters("10.200.0.10", 40500, 11000);
    pass_after();
    std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(5u, packets[0].number(ACCT_TERMINATE_CAUSE));
    EXPECT_EQ(40500u, packets[0].number(ACCT_OUTPUT_OCTETS));
    EXPECT_EQ(11000u, packets[0].number(ACCT_INPUT_OCTETS));
    EXPECT_EQ(303u, packets[0].number(ACCT_SESSION_TIME));
}

// The listing fails to start; a pass 120 s later leaves the remaining time at 60 and the active
// count at 7, and sends nothing.
TEST_F(AccountingPassTest, AListingThatCannotStartChangesNothing) {
    log_in("10.200.0.10", 60, 0);
    session_set_active_count(7);
    fake.rescript(COUNTER_LISTING, ScriptedResult{0, "", false, true});
    pass_after(120);
    EXPECT_EQ(60, slot_now(session_find_by_ip("10.200.0.10")).remaining_time);
    EXPECT_EQ(0u, slot_now(session_find_by_ip("10.200.0.10")).download_total);
    EXPECT_EQ(7, session_active_count());
    EXPECT_TRUE(sent(100).empty());
}

TEST_F(AccountingPassTest, ThroughputOverTheReportPeriodGoesToTheController) {
    timeval now{static_cast<time_t>(fake.monotonic / 1000), 0};
    // Throughput is timed by this hand-set clock rather than the fixture's monotonic one.
    set_accounting_sample_clock([&] { return now; });
    sctrl_set_rates_period(2);
    sctrl_set_rates(0, 0);
    log_in("10.200.0.10", 0, 0);
    log_in("10.200.0.11", 0, 0);
    listings({{"10.200.0.10", 1000}, {"10.200.0.11", 1000}},
             {{"10.200.0.10", 100}, {"10.200.0.11", 300}});
    now.tv_usec = 500000;  // half a second after the login
    pass_after(0);
    EXPECT_EQ(0u, sctrl_rates().download);
    listings({{"10.200.0.10", 2000}, {"10.200.0.11", 4000}},
             {{"10.200.0.10", 100}, {"10.200.0.11", 600}});
    now.tv_sec += 1;  // one and a half seconds over both passes
    pass_after(1);
    // 6000 bytes down and 700 up over 1.5 s.
    EXPECT_EQ(4000u, sctrl_rates().download);
    // 700 / 1.5 is 466.67, kept as 466.
    EXPECT_EQ(466u, sctrl_rates().upload);
    sctrl_set_rates_period(0);

    // accounting_rate divides bytes by the interval: 1000 over 2 s is 500, over 0.25 s is 4000,
    // and a zero or negative interval gives 0.
    const std::pair<timeval, uint64_t> rates[] = {
        {{2, 0}, 500}, {{0, 250000}, 4000}, {{0, 0}, 0}, {{-1, 0}, 0}};
    for (const auto& [interval, rate] : rates) EXPECT_EQ(rate, accounting_rate(1000, interval));
}

}  // namespace
