/*
 * Tests flow_offloading_refuse. It reads the router firewall's flow_offloading option through uci;
 * when the option is on, it sets it to 0, commits and reloads the firewall, and logs the outcome.
 * It returns whether offloading was found on. Every other case runs only the query and logs
 * nothing.
 */
#include "firewall/flow_offloading.h"

#include <gtest/gtest.h>

#include "recording_env.h"

namespace {

const std::string GET = "uci -q get firewall.@defaults[0].flow_offloading";

TEST(FlowOffloading, SwitchedOnGoesOffWithACommitAndAReloadElseNothingRuns) {
    const struct {
        const char* name;
        // ScriptedResult fields are given in order: an exit status, the output, and, in the last
        // case, a fourth flag that the case names as uci being unable to run. Both "1" and "yes"
        // count as on, while a failing query with no output counts as off.
        ScriptedResult setting;
        bool on;
    } cases[] = {
        {"on", {0, "1\n"}, true},
        {"on, as a word", {0, "yes\n"}, true},
        {"off", {0, "0\n"}, false},
        {"not set", {1, ""}, false},
        {"uci cannot run", {0, "", false, true}, false},
    };
    for (const auto& c : cases) {
        RecordingEnv fake;
        ScopedEnv scoped(fake);
        fake.script(GET, c.setting);
        EXPECT_EQ(c.on, flow_offloading_refuse()) << c.name;
        if (!c.on) {
            // Off means the one query and no log line at all.
            EXPECT_EQ(std::vector<std::string>{GET}, fake.commands()) << c.name;
            EXPECT_TRUE(fake.logs().empty()) << c.name;
            continue;
        }
        // Set, commit, then reload, in this order; the first two are silenced through /dev/null.
        EXPECT_EQ((std::vector<std::string>{
                      GET, "uci set firewall.@defaults[0].flow_offloading=0 > /dev/null 2>&1",
                      "uci commit firewall > /dev/null 2>&1", "/etc/init.d/firewall reload"}),
                  fake.commands())
            << c.name;
        EXPECT_TRUE(fake.logged_containing("Flow offloading of the router firewall switched off"))
            << c.name;
    }
}

// A reload that fails leaves offloading on: the log says so instead.
TEST(FlowOffloading, AFailedReloadIsLoggedAsNotSwitchedOff) {
    RecordingEnv fake;
    ScopedEnv scoped(fake);
    fake.script_output(GET, "1\n");
    // The reload exits 1. The function still returns true, since offloading was on, and the log
    // says it could not be switched off instead of giving the success message.
    fake.script_status("/etc/init.d/firewall reload", 1);
    EXPECT_TRUE(flow_offloading_refuse());
    EXPECT_TRUE(fake.logged_containing("could not be switched off"));
    EXPECT_FALSE(fake.logged_containing("flows would pass"));
}

}  // namespace
