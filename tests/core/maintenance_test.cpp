/*
 * Drives maintenance_tick one tick at a time through a MaintenanceActions whose callbacks record
 * the tick they ran on, and checks which actions fall on which ticks. Daemon state, the WAN name
 * and the restart hooks are process-wide, so SetUp and TearDown set and clear them around each
 * test, and restart repeats this between table rows. A tick that ends the process throws
 * ProcessExit, which run_ticks turns into a status. Stand-alone tests at the end cover
 * version_compare and the latest_version fetch.
 */
#include "core/maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/daemon_state.h"
#include "core/restart.h"
#include "core/uptime_refresh.h"
#include "core/version_check.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

// A router the maintenance thread runs against: every action is recorded
// under the number of the tick (counted from 1) that ran it.
class MaintenanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resets the maintenance state so that every test starts at the beginning of a round.
        maintenance_reset();
        daemon_state().hotspot_enabled = 1;
        daemon_state().controller_active = 1;
        set_wan_interface_name("eth0");
        uptime_path = dir.write("uptime", "120.55 300.10\n");
        a.uptime_path = uptime_path;
        a.accounting_on = [this](bool test) { note(test ? "probe" : "accounting_on"); };
        // The online flag is shared by these two callbacks: tests set it to stand for a server
        // answer, and radius_online_clear resets it.
        a.radius_online = [this] { return online; };
        a.radius_online_clear = [this] { online = false; };
        a.accounting_pass = [this] { note("pass"); };
        a.device_info_refresh = [this] { note("device_info"); };
        a.wan_has_address = [this] { return wan_address; };
        a.controller_setup_due = [this] { return setup_due; };
        a.controller_setup = [this] { note("controller_setup"); };
        // Undoing NAT is reached through the restart hooks, not the actions, so it is installed
        // here and removed again in TearDown.
        RestartHooks steps;
        steps.undo_nat = [this] { note("undo_nat"); };
        install_restart_hooks(steps);
        a.set_utc_time = [this] {
            note("set_time");
            return true;
        };
        a.latest_version = [this]() -> std::optional<std::string> {
            note("latest_version");
            return latest;
        };
        a.auto_update = [this] { return auto_update; };
        a.update_command = [this] { return update_command; };
        a.radius_queue_full_alarm = [this] { note("alarm"); };
        a.firewall_table_check = [this] { note("table_check"); };
        a.flow_offloading_check = [this] { note("flow_offloading"); };
    }
    void TearDown() override {
        // The WAN name and the restart hooks outlive the fixture, so both are cleared to keep them
        // out of the next test.
        set_wan_interface_name("");
        install_restart_hooks({});
    }

    // A fresh start for the next case of a table.
    void restart() {
        // SetUp rebuilds the callbacks, resets the maintenance state and rewrites the uptime file
        // to 120.55 s; the fields below then go back to their defaults.
        SetUp();
        events.clear();
        fake.clear();
        tick = 0;
        online = false;
        wan_address = true;
        setup_due = false;
        latest = "1.0.22";
        auto_update = 0;
        update_command = "flash-firmware";
    }

    void note(const std::string& what) { events[what].push_back(tick); }
    // Ticks until the process would end; returns the exit status or -1.
    int run_ticks(int count) {
        try {
            for (int i = 0; i < count; i++) {
                // tick is raised before each call, so the first call is tick 1, and after an exit
                // tick holds the tick that exited.
                tick++;
                maintenance_tick(a);
            }
        } catch (const ProcessExit& exit) {
            return exit.status;
        }
        return -1;
    }
    std::vector<int> at(const std::string& what) { return events[what]; }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    std::string uptime_path;
    MaintenanceActions a;
    std::map<std::string, std::vector<int>> events;
    int tick = 0;
    bool online = false, wan_address = true, setup_due = false;
    std::optional<std::string> latest = "1.0.22";
    int auto_update = 0;
    std::string update_command = "flash-firmware";
};

// Both ends are included: every(34, 33, 100) gives 34, 67 and 100.
std::vector<int> every(int first, int step, int last) {
    std::vector<int> ticks;
    for (int t = first; t <= last; t += step) ticks.push_back(t);
    return ticks;
}

TEST_F(MaintenanceTest, ScheduleOverTwoFullRounds) {
    setup_due = true;
    const int ticks = 2 * MAINTENANCE_LAST_TICK + 1;
    ASSERT_EQ(-1, run_ticks(ticks));
    struct Row {
        const char* action;
        std::vector<int> ticks;
    };
    const Row schedule[] = {
        // Counter 300 with the router up for less than ten minutes; only once
        // (the second time round the uptime file is unchanged, still below
        // 600: the counter starts again at 1, so tick 14701 checks too).
        {"latest_version", {301, 7201, 14401, 14701, 21601, 28801}},
        {"set_time", {7201, 14401, 21601, 28801}},
        {"accounting_on", {1}},
        {"controller_setup", every(34, 33, ticks)},
        {"alarm", every(1, 1, ticks)},
        {"pass", every(1, 1, ticks)},
        {"table_check", every(1, FIREWALL_TABLE_CHECK_TICKS, ticks)},
        {"flow_offloading", every(1, FLOW_OFFLOADING_CHECK_TICKS, ticks)},
    };
    // Each row lists every tick on which its action ran, in order, so any missing or extra run
    // fails that row.
    for (const Row& row : schedule) EXPECT_EQ(row.ticks, at(row.action)) << row.action;
    // No admin viewing is started here, and neither device information nor a probe is recorded.
    EXPECT_TRUE(at("device_info").empty());
    EXPECT_TRUE(at("probe").empty());
    EXPECT_TRUE(fake.logged_containing("Successful set UTC Time"));
}

TEST_F(MaintenanceTest, HotspotDisabledStillAnnouncesSetsTimeAndChecks) {
    daemon_state().hotspot_enabled = 0;
    online = true;  // an answer came before the first tick: no Accounting-On
    // Over 7201 ticks the accounting pass and flow offloading stop, while the firewall table
    // check, the time setting at 7201 and both version checks go on.
    ASSERT_EQ(-1, run_ticks(7201));
    EXPECT_TRUE(at("pass").empty());
    EXPECT_TRUE(at("flow_offloading").empty());
    EXPECT_EQ(every(1, FIREWALL_TABLE_CHECK_TICKS, 7201), at("table_check"));
    EXPECT_TRUE(at("accounting_on").empty());
    EXPECT_EQ(std::vector<int>({7201}), at("set_time"));
    EXPECT_EQ(std::vector<int>({301, 7201}), at("latest_version"));
}

TEST_F(MaintenanceTest, EarlyUpdateCheckNeedsAFreshlyBootedRouter) {
    const std::pair<std::string, bool> uptimes[] = {
        {"599.99 1.0\n", true}, {"600.00 1.0\n", false}, {"86400.5 1\n", false}, {"", false}};
    for (const auto& [content, checks] : uptimes) {
        restart();
        dir.write("uptime", content);
        ASSERT_EQ(-1, run_ticks(301));
        // The early check at tick 301 needs an uptime below 600 s: 599.99 checks and 600.00 does
        // not, and an empty or missing file counts as no fresh boot.
        EXPECT_EQ(checks, !at("latest_version").empty()) << content;
    }
    restart();
    a.uptime_path = dir.file("missing");
    ASSERT_EQ(-1, run_ticks(301));
    EXPECT_TRUE(at("latest_version").empty());
}

TEST_F(MaintenanceTest, UpdateCheckOutcomes) {
    struct Case {
        std::optional<std::string> latest;
        int auto_update;
        bool hotspot;
        int exit_status;
        bool available;
        bool undo_nat;
    };
    const Case cases[] = {
        {"1.0.23", 0, true, -1, true, false},      // newer, manual update: shown
        {"1.0.22", 0, true, -1, false, false},     // the same
        {"1.0.3", 0, true, -1, false, false},      // older
        {std::nullopt, 0, true, -1, true, false},  // nothing read: flag stays
        {"1.1", 1, true, 0, false, true},          // newer, automatic: chains off, exit 0
        {"2", 1, false, 0, false, false},          // hotspot off: no UndoNAT
    };
    for (const Case& c : cases) {
        restart();
        // Begin with the flag set by a newer version, then see the case.
        latest = "9.9";
        ASSERT_EQ(-1, run_ticks(301));
        ASSERT_TRUE(update_available());
        latest = c.latest;
        auto_update = c.auto_update;
        daemon_state().hotspot_enabled = c.hotspot ? 1 : 0;
        // 7200 − 301 + 1 = 6900 more ticks bring the count to 7201, where the regular check reads
        // this case's version.
        EXPECT_EQ(c.exit_status, run_ticks(7200 - 301 + 1)) << c.latest.value_or("none");
        EXPECT_EQ(c.available, update_available()) << c.latest.value_or("none");
        EXPECT_EQ(c.undo_nat, !at("undo_nat").empty()) << c.latest.value_or("none");
        EXPECT_EQ(c.exit_status == 0, fake.logged_containing("auto_update"));
        if (c.exit_status == 0) {
            // The update is run as update_command, a space and the version, and it is the last
            // command.
            EXPECT_EQ("flash-firmware " + *c.latest, fake.commands().back());
        }
    }
}

// A router where nothing installs firmware must not tear the hotspot down
// every two hours for an update that never comes.
TEST_F(MaintenanceTest, WithoutAnUpdateCommandANewerVersionIsOnlyLoggedOncePerVersion) {
    update_command = "";
    auto_update = 1;
    daemon_state().hotspot_enabled = 1;
    latest = "1.0.31";
    ASSERT_EQ(-1, run_ticks(7201));
    latest = "1.0.32";
    ASSERT_EQ(-1, run_ticks(7200));
    // Checks fall on ticks 301, 7201 and 14401 (7201 + 7200); 1.0.31 is seen twice but logged
    // once, and then 1.0.32 is logged as a new version.
    EXPECT_EQ((std::vector<int>{301, 7201, 14401}), at("latest_version"));
    EXPECT_TRUE(at("undo_nat").empty());
    EXPECT_TRUE(update_available());
    auto logged = [this](const std::string& text) {
        std::vector<std::string> logs = fake.logs();
        // Counts every record that holds the text, so a message repeated on each check would count
        // more than once.
        return std::count_if(logs.begin(), logs.end(), [&](const std::string& record) {
            return record.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(1, logged("Firmware 1.0.31 is available; no update_command is set"));
    EXPECT_EQ(1, logged("Firmware 1.0.32 is available"));
    EXPECT_EQ(0, logged("auto_update"));
}

TEST_F(MaintenanceTest, WanAddressWhileControllerOffEndsTheProcess) {
    daemon_state().controller_active = 0;
    // With the controller off and a WAN address present, the run ends with status 0 at tick 31
    // after undoing NAT, before the 40 ticks are done.
    EXPECT_EQ(0, run_ticks(40));
    EXPECT_EQ(31, tick);
    EXPECT_EQ(std::vector<int>({31}), at("undo_nat"));
    EXPECT_TRUE(fake.logged_containing("if(tmp_wanip != NULL)"));

    restart();
    daemon_state().controller_active = 0;
    wan_address = false;
    // Without a WAN address, and likewise with no WAN interface name set, all 40 ticks run.
    EXPECT_EQ(-1, run_ticks(40));
    EXPECT_TRUE(at("undo_nat").empty());

    restart();
    daemon_state().controller_active = 0;
    set_wan_interface_name("");
    EXPECT_EQ(-1, run_ticks(40));
}

TEST_F(MaintenanceTest, AdminViewingRefreshesForSixtyTicks) {
    dir.write("uptime", "90061.2 5\n");  // 1 day, 1 hour, 1 minute, 1 second
    ASSERT_EQ(-1, run_ticks(2));
    admin_viewing_start();  // during tick 2's cycle: ticks 3..62 see it
    // The text stays at zero until a tick during viewing refreshes it.
    EXPECT_EQ("00h 00m 00s\n", uptime_text());
    ASSERT_EQ(-1, run_ticks(60));
    EXPECT_EQ(0, admin_viewing_counter());
    // 90061 s is 86400 + 3600 + 60 + 1, so one day, one hour, one minute and one second.
    EXPECT_EQ("1d 01h 01m 01s\n", uptime_text());
    // Cycle 33 falls on tick 34: the device information; a server probe
    // every five ticks while the page is open, none after.
    EXPECT_EQ(std::vector<int>({34}), at("device_info"));
    // Probes come every five ticks from 6 to 31, then at 34 together with the device information,
    // and after that the five-tick spacing counts from 34.
    const std::vector<int> probes{6, 11, 16, 21, 26, 31, 34, 39, 44, 49, 54, 59};
    EXPECT_EQ(probes, at("probe"));
    ASSERT_EQ(-1, run_ticks(40));
    // Once viewing is over, no further probe is sent.
    EXPECT_EQ(probes, at("probe"));

    dir.write("uptime", "3725 1\n");
    refresh_uptime(uptime_path);
    // 3725 s is 3600 + 120 + 5; with no whole day, the day part is left out.
    EXPECT_EQ("01h 02m 05s\n", uptime_text());
    refresh_uptime(dir.file("missing"));
    // A missing file leaves the last text in place.
    EXPECT_EQ("01h 02m 05s\n", uptime_text());
}

TEST_F(MaintenanceTest, RadiusStatusFollowsTheOnlineFlagAtCycleEnd) {
    bool shown_online = false;
    a.radius_status_refresh = [&] { shown_online = online; };
    ASSERT_EQ(-1, run_ticks(33));
    online = true;
    // The flag raised after 33 ticks reaches the shown status on tick 34.
    ASSERT_EQ(-1, run_ticks(1));
    EXPECT_TRUE(shown_online);

    // While the admin page is open a probe goes out every five ticks; the
    // status is taken before the next probe clears the flag, so a server
    // that stops answering shows as offline within two probes.
    admin_viewing_start();
    ASSERT_EQ(-1, run_ticks(5));
    // Over ticks 35 to 39 the status was taken while the flag was still set, and the probe at 39
    // then cleared it.
    EXPECT_TRUE(shown_online);
    EXPECT_FALSE(online);
    EXPECT_EQ(std::vector<int>({39}), at("probe"));
    ASSERT_EQ(-1, run_ticks(5));
    // Nothing answered that probe, so the status is offline by tick 44.
    EXPECT_FALSE(shown_online);
    online = true;  // the server answers the probe
    ASSERT_EQ(-1, run_ticks(5));
    EXPECT_TRUE(shown_online);
    EXPECT_EQ(std::vector<int>({39, 44, 49}), at("probe"));
}

TEST(VersionCompare, DottedDecimalPieceByPiece) {
    struct Case {
        const char* current;
        const char* latest;
        int expected;
    };
    const Case cases[] = {
        {"1.0.22", "1.0.22", 0},    {"1.0.22", "1.0.3", 1},
        {"1.0.22", "1.1", -1},      {"1.0.22", "1.0.23", -1},
        {"1.0", "1.0.0", 0},        {"1.0.22", "1", 1},
        {"1.0.22", "", 1},          {"", "", 0},
        {"1.0.22", "junk", 1},      {"1.0.22", "10", -1},
        {"1.0.22", "1.0.22.1", -1},
    };
    // Pieces compare as numbers, so 22 beats 3 and 10 beats 1. Missing pieces count as 0, which
    // makes "1.0" equal "1.0.0", while an extra nonzero piece ranks higher. "junk" and "" both
    // rank below "1.0.22".
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, version_compare(c.current, c.latest))
            << c.current << " vs " << c.latest;
    }
}

TEST(LatestVersion, FirstLineSavedOrNothing) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    const std::string command = "wget -q -T 2 -O - http://firmware.hotspot.example/latest_version";
    fake.script_output(command, "1.0.30\nrest\n");
    // The first line of the download is returned and saved with a newline, and the rest is
    // dropped.
    EXPECT_EQ("1.0.30", latest_version(dir.file("v")));
    EXPECT_EQ("1.0.30\n", dir.read("v"));

    fake.rescript(command, ScriptedResult{0, std::string(40, '7') + "\n"});
    // A longer line is cut to its first 31 characters.
    EXPECT_EQ(std::string(31, '7'), latest_version(dir.file("v")));

    fake.rescript(command, ScriptedResult{4, ""});
    // A nonzero wget status or a failed run gives nullopt, and the file w then reads back empty.
    EXPECT_EQ(std::nullopt, latest_version(dir.file("w")));
    fake.rescript(command, ScriptedResult{0, "", false, true});
    EXPECT_EQ(std::nullopt, latest_version(dir.file("w")));
    EXPECT_EQ("", dir.read("w"));
}

}  // namespace
