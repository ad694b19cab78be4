// The LAN's guard on both firewalls: what closes the LAN while the captive
// chains do not stand, and what opens it again.
#include <gtest/gtest.h>

#include "firewall/iptables_backend.h"
#include "firewall/nftables_backend.h"
#include "recording_env.h"

namespace {

using Texts = std::vector<std::string>;
using Inputs = std::vector<std::pair<std::string, std::string>>;

const Texts DEVICES = {"br-lan", "wlan0-1"};

TEST(IptablesLanGuard, ClosingAddsWhatIsMissingInBothFamilies) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    IptablesBackend backend;
    for (const char* tool : {"iptables", "ip6tables"}) {
        const std::string t = tool;
        fake.script_status(t + " -C FORW_HSCLOSED -i br-lan -j DROP", 1);
        fake.script_status(t + " -C FORW_HSCLOSED -i wlan0-1 -j DROP", 1);
        fake.script_status(t + " -C FORWARD -j FORW_HSCLOSED", 1);
    }
    backend.close_lan_forwarding(DEVICES);
    Texts expected;
    for (const char* tool : {"iptables", "ip6tables"}) {
        const std::string t = tool;
        expected.insert(
            expected.end(),
            {t + " -N FORW_HSCLOSED", t + " -C FORW_HSCLOSED -i br-lan -j DROP",
             t + " -A FORW_HSCLOSED -i br-lan -j DROP", t + " -C FORW_HSCLOSED -i wlan0-1 -j DROP",
             t + " -A FORW_HSCLOSED -i wlan0-1 -j DROP", t + " -C FORWARD -j FORW_HSCLOSED",
             t + " -I FORWARD -j FORW_HSCLOSED"});
    }
    EXPECT_EQ(expected, fake.commands());
}

// A guard that stands (a stop after a stop, a start after one) is never
// flushed or moved: it has no moment without its drops, and stays single.
TEST(IptablesLanGuard, ClosingAgainChangesNothingThatStands) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    IptablesBackend backend;
    fake.script_status("ip6tables -C FORW_HSCLOSED -i wlan0-1 -j DROP", 1);
    backend.close_lan_forwarding({"br-lan", "wlan0-1", "br-lan;reboot", ""});
    EXPECT_EQ((Texts{"iptables -N FORW_HSCLOSED", "iptables -C FORW_HSCLOSED -i br-lan -j DROP",
                     "iptables -C FORW_HSCLOSED -i wlan0-1 -j DROP",
                     "iptables -C FORWARD -j FORW_HSCLOSED", "ip6tables -N FORW_HSCLOSED",
                     "ip6tables -C FORW_HSCLOSED -i br-lan -j DROP",
                     "ip6tables -C FORW_HSCLOSED -i wlan0-1 -j DROP",
                     "ip6tables -A FORW_HSCLOSED -i wlan0-1 -j DROP",
                     "ip6tables -C FORWARD -j FORW_HSCLOSED"}),
              fake.commands())
        << "a device name that is not one word stays out of the shell line";
}

TEST(IptablesLanGuard, OpeningTakesTheChainOutOfBothFamilies) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    IptablesBackend backend;
    backend.open_lan_forwarding();
    EXPECT_EQ((Texts{"iptables -D FORWARD -j FORW_HSCLOSED", "iptables --flush FORW_HSCLOSED",
                     "iptables -X FORW_HSCLOSED", "ip6tables -D FORWARD -j FORW_HSCLOSED",
                     "ip6tables --flush FORW_HSCLOSED", "ip6tables -X FORW_HSCLOSED"}),
              fake.commands());
}

// One chain of the daemon's table on the forward hook, both families; it
// outlives fw4's reloads, which replace fw4's table alone.
TEST(NftablesLanGuard, ClosingAndOpeningAreOneBatchEach) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    NftablesBackend backend;
    backend.close_lan_forwarding({"br-lan", "wlan0-1", "wlan1-1\" accept #"});
    backend.open_lan_forwarding();
    EXPECT_EQ((Inputs{{"nft -f -",
                       "add table inet hotspotd\n"
                       "add chain inet hotspotd lan_closed { type filter hook forward priority "
                       "filter - 10; policy accept; }\n"
                       "flush chain inet hotspotd lan_closed\n"
                       "add rule inet hotspotd lan_closed iifname { \"br-lan\", \"wlan0-1\" } "
                       "drop\n"},
                      {"nft -f -",
                       "flush chain inet hotspotd lan_closed\n"
                       "delete chain inet hotspotd lan_closed\n"}}),
              fake.inputs());
}

}  // namespace
