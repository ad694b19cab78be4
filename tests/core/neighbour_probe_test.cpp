/*
 * Tests the neighbour probe against a recording environment that records and scripts every shell
 * command instead of running it. Starting a probe looks up the route to the address, then sets the
 * kernel's neighbour entry for that address to the given MAC on the route's device. Answering a
 * probe lists that entry again. A reading of such a listing is sorted into answers, pending,
 * silent or another. The fixture installs the fake for the scope of each test, so no command
 * reaches a real system.
 */
#include "core/neighbour_probe.h"

#include <gtest/gtest.h>

#include "recording_env.h"

namespace {

const std::string ROUTE = "ip -4 route get 10.200.0.10";
// The MAC is passed with dashes in upper case but written with colons in lower case, and the entry
// is set in the probe state on the device the route names.
const std::string REPLACE =
    "ip -4 neigh replace 10.200.0.10 lladdr 02:00:00:00:01:0a dev br-lan nud probe";
const std::string SHOW = "ip -4 neigh show to 10.200.0.10 dev br-lan";

class NeighbourProbeTest : public ::testing::Test {
  protected:
    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

// The kernel's entry is set to the MAC on the device it reaches the
// address on; what the route or the arguments do not give sets nothing.
TEST_F(NeighbourProbeTest, StartsOnTheRoutesDeviceOrNotAtAll) {
    fake.script_output(ROUTE, "10.200.0.10 dev br-lan src 10.200.0.1 uid 0 \n    cache \n");
    const std::optional<NeighbourProbe> probe =
        neighbour_probe_start("10.200.0.10", "02-00-00-00-01-0A");
    ASSERT_TRUE(probe);
    EXPECT_EQ((std::vector<std::string>{ROUTE, REPLACE}), fake.commands());
    // The comma operator runs the answer first and then takes the last recorded command, so the
    // check is that answering issues the listing for that address and device.
    EXPECT_EQ(SHOW, (neighbour_probe_answer(*probe), fake.commands().back()));

    const struct {
        const char* name;
        std::string address;
        std::string mac;
        std::string route;
        int replace_status;
        // How many commands ran before the refusal. 0 means the arguments were rejected before any
        // shell call, 1 that only the route lookup ran, and 2 that the replace ran and failed.
        size_t commands;
    } refused[] = {
        {"not an address", "10.200.0.300", "02-00-00-00-01-0A", "", 0, 0},
        {"not a MAC", "10.200.0.10", "02-00-00-00-01", "", 0, 0},
        {"no route", "10.200.0.10", "02-00-00-00-01-0A", "", 0, 1},
        {"a device name that is none", "10.200.0.10", "02-00-00-00-01-0A",
         "10.200.0.10 dev br;reboot src 10.200.0.1\n", 0, 1},
        {"the entry cannot be set", "10.200.0.10", "02-00-00-00-01-0A",
         "10.200.0.10 dev br-lan src 10.200.0.1\n", 2, 2},
    };
    // Each case must return no probe. Its count shows how far it got: a bad address or MAC stops
    // at once, an empty route output or a device name holding a semicolon stops after the lookup,
    // and a replace exiting 2 stops after the replace.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Resetting the fake between cases keeps each count and each script from including the
        // previous case.
        fake.reset();
        fake.script_output(ROUTE, c.route);
        fake.script_status(REPLACE, c.replace_status);
        EXPECT_FALSE(neighbour_probe_start(c.address, c.mac));
        EXPECT_EQ(c.commands, fake.commands().size());
    }
}

// Only a listing with exactly one entry for the probe's address decides. MACs compare without
// regard to case, as the upper-case router line shows. A MAC other than the probe's gives another
// whatever the state, while PROBE and STALE with the probe's MAC stay pending.
TEST(NeighbourProbe, OnlyAFailedEntryIsSilenceAndOnlyItsMacReachableAnAnswer) {
    const NeighbourProbe probe{"10.200.0.10", "02:00:00:00:01:0a", "br-lan"};
    const struct {
        std::string listing;
        NeighbourAnswer answer;
    } cases[] = {
        {"10.200.0.10 lladdr 02:00:00:00:01:0a REACHABLE \n", NeighbourAnswer::answers},
        {"10.200.0.10 lladdr 02:00:00:00:01:0A router REACHABLE\n", NeighbourAnswer::answers},
        {"10.200.0.10 lladdr 02:00:00:00:01:0a PROBE \n", NeighbourAnswer::pending},
        {"10.200.0.10 lladdr 02:00:00:00:01:0a STALE \n", NeighbourAnswer::pending},
        {"10.200.0.10 FAILED \n", NeighbourAnswer::silent},
        {"10.200.0.10 INCOMPLETE \n", NeighbourAnswer::silent},
        {"10.200.0.10 lladdr 02:00:00:00:09:09 REACHABLE \n", NeighbourAnswer::another},
        {"10.200.0.10 lladdr 02:00:00:00:09:09 STALE \n", NeighbourAnswer::another},
        // Nothing that tells: no entry (or a listing that failed), another
        // address, more than one entry, an unreadable MAC.
        {"", NeighbourAnswer::pending},
        {"10.200.0.11 FAILED \n", NeighbourAnswer::pending},
        {"10.200.0.10 FAILED \n10.200.0.10 FAILED \n", NeighbourAnswer::pending},
        {"10.200.0.10 lladdr 02:00:00:00:01 REACHABLE \n", NeighbourAnswer::pending},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, neighbour_probe_reading(probe, c.listing)) << c.listing;
    }
}

}  // namespace
