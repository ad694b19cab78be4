/*
 * Tests parsing IPv6 neighbour listings into entries of address, MAC and device, and reading the
 * whole table through the environment with one listing command. In the cases shown, a line gives
 * an entry only when it is IPv6, carries a lladdr of six colon-separated hex pairs in the expected
 * field order and ends in a valid state. Addresses are stored in their short lower-case form and
 * MACs in lower case, so a lookup by any spelling of an address finds the same entry.
 */
#include "core/neighbour_table.h"

#include <gtest/gtest.h>

#include "recording_env.h"

// Failures name the entry, not its bytes.
void PrintTo(const NeighbourEntry& entry, std::ostream* out) {
    *out << entry.address << ' ' << entry.mac << ' ' << entry.device;
}

namespace {

const std::string LISTING = "ip -6 neigh show";

// Lines are rejected for being unresolved or invalid (INCOMPLETE, FAILED, no state, proxy) or for
// being malformed: an IPv4 or scoped address, an all-zero, short, dashed, non-hex or over-long
// MAC, an extra token, dev after lladdr, a device name that is too long, a line padded past 300
// characters, or nothing at all.
TEST(NeighbourTable, ReadsEntriesWithALinkLayerAddressAndAValidState) {
    const struct {
        std::string line;
        // nullopt is the expected result for a line that yields no entry.
        std::optional<NeighbourEntry> entry;
    } cases[] = {
        {"2001:db8:10:1:0:ff:fe00:10b dev br-lan lladdr 02:00:00:00:01:0b REACHABLE",
         NeighbourEntry{"2001:db8:10:1:0:ff:fe00:10b", "02:00:00:00:01:0b", "br-lan"}},
        {"fe80::1 dev br-lan lladdr 02:00:00:00:01:0C router STALE",
         NeighbourEntry{"fe80::1", "02:00:00:00:01:0c", "br-lan"}},
        // Another spelling of the address reads as its usual short form.
        {"2001:DB8:10:1:0:0:0:5  dev wlan0-1  lladdr 02:00:00:00:01:0d  DELAY",
         NeighbourEntry{"2001:db8:10:1::5", "02:00:00:00:01:0d", "wlan0-1"}},
        {"2001:db8:10:1::6 dev br-lan lladdr 02:00:00:00:01:0e PERMANENT",
         NeighbourEntry{"2001:db8:10:1::6", "02:00:00:00:01:0e", "br-lan"}},
        // Not resolved, or no longer valid.
        {"2001:db8:10:1::7 dev br-lan INCOMPLETE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan FAILED", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02:00:00:00:01:0f FAILED", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02:00:00:00:01:0f", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan proxy", std::nullopt},
        // What no entry of the kernel looks like.
        {"10.200.0.10 dev br-lan lladdr 02:00:00:00:01:0f REACHABLE", std::nullopt},
        {"2001:db8:10:1::7%br-lan dev br-lan lladdr 02:00:00:00:01:0f STALE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 00:00:00:00:00:00 STALE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02:00:00:00:01 STALE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02-00-00-00-01-0f STALE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02:00:00:00:01:0g STALE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02:00:00:00:01:0f0 STALE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02:00:00:00:01:0f extra STALE", std::nullopt},
        {"2001:db8:10:1::7 dev a-name-far-too-long lladdr 02:00:00:00:01:0f STALE", std::nullopt},
        {"2001:db8:10:1::7 lladdr 02:00:00:00:01:0f dev br-lan STALE", std::nullopt},
        {"2001:db8:10:1::7 dev br-lan lladdr 02:00:00:00:01:0f STALE" + std::string(300, ' '),
         std::nullopt},
        {"", std::nullopt},
    };
    // Each line is parsed alone, and streaming the line into the message names the failing case.
    for (const auto& c : cases) EXPECT_EQ(c.entry, neighbour_entry(c.line)) << c.line;
}

TEST(NeighbourTable, OneListingThroughTheEnvironmentAndTheMacOfAnAddress) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    // The listing mixes good lines with a FAILED entry and an unparseable line; those two are
    // dropped and the others keep their order. The last line has no trailing newline and is still
    // read, and the upper-case MAC comes back in lower case.
    fake.script_output(LISTING,
                       "fe80::ff:fe00:10b dev br-lan lladdr 02:00:00:00:01:0b STALE\n"
                       "2001:db8:10:1::99 dev br-lan FAILED\n"
                       "garbage }\n"
                       "2001:db8:10:1:0:ff:fe00:10b dev br-lan lladdr 02:00:00:00:01:0B REACHABLE\n"
                       "2001:db8:10:1::c dev br-lan lladdr 02:00:00:00:01:0c router DELAY");
    EXPECT_EQ(
        (std::vector<NeighbourEntry>{{"fe80::ff:fe00:10b", "02:00:00:00:01:0b", "br-lan"},
                                     {"2001:db8:10:1:0:ff:fe00:10b", "02:00:00:00:01:0b", "br-lan"},
                                     {"2001:db8:10:1::c", "02:00:00:00:01:0c", "br-lan"}}),
        read_neighbour_table());
    // The whole table came from a single ip command.
    EXPECT_EQ(std::vector<std::string>{LISTING}, fake.commands());

    // The fully expanded spelling finds the entry stored in short form. The FAILED address, an
    // address that is not listed, an IPv4 address and the empty string all give no MAC.
    const std::pair<std::string, std::optional<std::string>> lookups[] = {
        {"2001:db8:10:1:0:ff:fe00:10b", "02:00:00:00:01:0b"},
        {"2001:0db8:0010:0001:0000:00ff:fe00:010b", "02:00:00:00:01:0b"},
        {"2001:db8:10:1::c", "02:00:00:00:01:0c"},
        {"2001:db8:10:1::99", std::nullopt},
        {"2001:db8:10:1::d", std::nullopt},
        {"10.200.0.10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, mac] : lookups) EXPECT_EQ(mac, neighbour_mac_of(address)) << address;

    fake.reset();
    // When the listing command cannot be started, as the message below says, the table is empty
    // rather than an error, and lookups give nothing.
    fake.script(LISTING, ScriptedResult{0, "", false, true});
    EXPECT_TRUE(read_neighbour_table().empty()) << "ip could not be started";
    EXPECT_EQ(std::nullopt, neighbour_mac_of("2001:db8:10:1::c"));
}

}  // namespace
