/*
 * Tests walled_garden_follow, which keeps the iptables chains PRE_WHITELIST and FORW_WHITELIST in
 * step with the addresses in the whitelist file, but only while DoNAT's captive chains are up. The
 * fixture fixes the login host's resolved address and the RADIUS server, empties the session
 * table, and writes the whitelist and device files. The recording environment captures each
 * command, so the tests compare exact command lists built by removed and added.
 */
#include "firewall/walled_garden_follow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/daemon_state.h"
#include "core/settings.h"
#include "firewall/captive_chains.h"
#include "firewall/captive_plan.h"
#include "firewall/whitelist_host.h"
#include "recording_env.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"
#include "temp_dir.h"

namespace {

using Commands = std::vector<std::string>;

const std::string CT = "-m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID ";

// Deletions of accepts that may not be there: their complaints are not shown.
Commands removed(const std::string& a) {
    // Each address has three accepts: one in the nat chain for traffic towards it, and forward
    // accepts from it and to it.
    return {"iptables -t nat -D PRE_WHITELIST " + CT + "-d " + a + " -j ACCEPT 2>/dev/null",
            "iptables -D FORW_WHITELIST -s " + a + " -j ACCEPT 2>/dev/null",
            "iptables -D FORW_WHITELIST -d " + a + " -j ACCEPT 2>/dev/null"};
}

Commands added(const std::string& a) {
    // An add first deletes the same three rules, so an accept that is already there is not
    // doubled, then inserts them.
    Commands commands = removed(a);
    commands.push_back("iptables -t nat -I PRE_WHITELIST  " + CT + "-d " + a + " -j ACCEPT");
    commands.push_back("iptables -I FORW_WHITELIST -s " + a + " -j ACCEPT");
    commands.push_back("iptables -I FORW_WHITELIST -d " + a + " -j ACCEPT");
    return commands;
}

Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The commands of `all` that touch the walled-garden chains.
Commands garden_commands(const Commands& all) {
    Commands garden;
    for (const std::string& command : all) {
        // UndoNAT also runs commands outside the walled-garden chains; only these are compared.
        if (command.find("_WHITELIST") != std::string::npos) garden.push_back(command);
    }
    return garden;
}

class WalledGardenFollowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon_state().login_page_host = "portal.example";
        daemon_state().controller_active = 0;
        auto settings = std::make_shared<Settings>();
        settings->rad_server = "192.0.2.10";
        settings_make_current(settings);
        set_host_resolver([](const std::string& host) {
            return host == "portal.example" ? std::vector<std::string>{"198.51.100.7"}
                                            : std::vector<std::string>{};
        });
        session_table_clear();
        session_table_preallocate(LanClass::small);
        captive_plan_take_remembered();
        garden = dir.write("whitelist.txt", "#TOLVARINMESH\n10.1.1.1\n10.2.2.2\n");
        devices = dir.write("devwhitelist.txt", "");
    }
    void TearDown() override {
        captive_plan_take_remembered();
        set_host_resolver(nullptr);
        settings_make_current(nullptr);
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    std::string garden, devices;
};

TEST_F(WalledGardenFollowTest, ChainsFollowTheFileAndTeardownRemovesWhatItNowHolds) {
    DoNAT(garden, devices);
    fake.clear();

    // 10.1.1.1 left, 10.3.3.3 came; the RADIUS server and a cloud address
    // listed in the file keep their rules when they leave it again.
    std::ofstream(garden) << "#TOLVARINMESH\n*.example.com\n 10.2.2.2 \n10.3.3.3\n10.3.3.3\n"
                          << "192.0.2.10\n203.0.113.5\n";
    walled_garden_follow(garden);
    EXPECT_EQ(removed("10.1.1.1") + added("10.3.3.3") + added("192.0.2.10") + added("203.0.113.5"),
              fake.commands());

    fake.clear();
    walled_garden_follow(garden);
    // An unchanged file runs no command.
    EXPECT_EQ(Commands{}, fake.commands());

    std::ofstream(garden) << "#TOLVARINMESH\n10.2.2.2\n";
    walled_garden_follow(garden);
    EXPECT_EQ(removed("10.3.3.3"), fake.commands());

    fake.clear();
    walled_garden_follow(dir.file("missing.txt"));
    EXPECT_EQ(Commands{}, fake.commands());

    // The teardown removes the file's addresses as they are now.
    UndoNAT(LanAfterUndo::open, garden, devices);
    EXPECT_EQ(removed("198.51.100.7") + removed("192.0.2.10") + removed("10.2.2.2"),
              garden_commands(fake.commands()));
}

TEST_F(WalledGardenFollowTest, WithoutCaptiveChainsNothingRuns) {
    // No command runs before DoNAT, nor after UndoNAT, even when the file has changed.
    walled_garden_follow(garden);
    EXPECT_EQ(Commands{}, fake.commands());
    DoNAT(garden, devices);
    UndoNAT(LanAfterUndo::open, garden, devices);
    fake.clear();
    std::ofstream(garden) << "10.9.9.9\n";
    walled_garden_follow(garden);
    EXPECT_EQ(Commands{}, fake.commands());
}

}  // namespace
