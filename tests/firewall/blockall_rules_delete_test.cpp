#include "firewall/blockall_rules_delete.h"

#include <gtest/gtest.h>

#include "recording_env.h"

namespace {

// The second round finds nothing to delete once the first has: neither
// complains in the daemon's output.
TEST(BlockallRulesDelete, TwoRoundsOneSecondApart) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    blockall_rules_delete();
    const std::string tcp =
        "iptables -D zone_lan_forward -p tcp -m comment --comment \"!fw3: BlockAll\" -j "
        "zone_wan_dest_DROP 2>/dev/null";
    const std::string udp =
        "iptables -D zone_lan_forward -p udp -m comment --comment \"!fw3: BlockAll\" -j "
        "zone_wan_dest_DROP 2>/dev/null";
    EXPECT_EQ((std::vector<std::string>{tcp, udp, tcp, udp}), fake.commands());
    EXPECT_EQ(1000u, fake.slept_ms());
}

}  // namespace
