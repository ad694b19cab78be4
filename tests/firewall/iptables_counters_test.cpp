/*
 * Tests how an ipset save listing becomes per-client byte counters. client_counters_of gathers
 * every well-formed upload and download element, and marks the listing whole only if it creates
 * each client set. client_bytes_of picks one client's download and upload bytes from such a
 * listing. The last test drives IptablesBackend::read_client_counters through a RecordingEnv. That
 * method must ask ipset restore to save only the two sets holding the client, then read its bytes
 * from the one output.
 */
#include "firewall/iptables_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firewall/iptables_backend.h"
#include "recording_env.h"

namespace {

// The create lines of the four sets. A listing is whole only when all four appear, HS_DEVICES
// included, although its elements give no counter.
const char* const SETS_HEAD =
    "create HS_UP_LAN bitmap:ip,mac range 10.200.0.0-10.200.3.255 counters\n"
    "create HS_UP_GUEST bitmap:ip,mac range 192.168.55.0-192.168.57.255 counters\n"
    "create HS_DOWN hash:ip family inet hashsize 1024 maxelem 65536 counters skbinfo\n"
    "create HS_DEVICES hash:ip family inet hashsize 1024 maxelem 65536\n";

// One listing line with what it must yield; an empty address means no counter on that side.
struct Line {
    const char* text;
    const char* upload;    // the address counted for the upload, or ""
    const char* download;  // the address counted for the download, or ""
    uint64_t bytes;
};

// The listing is the router's, but what it prints for an element may be
// anything: only whole, well-formed client elements give a counter.
const Line LINES[] = {
    {"add HS_UP_LAN 10.200.0.5,02:00:00:00:01:0B packets 12 bytes 900", "10.200.0.5", "", 900},
    {"add HS_UP_GUEST 192.168.56.9,02:00:00:00:01:0c packets 1 bytes 7", "192.168.56.9", "", 7},
    {"add HS_DOWN 10.200.0.5 packets 30 bytes 40000 skbprio 1:d", "", "10.200.0.5", 40000},
    {"add HS_DOWN 10.200.0.7 packets 0 bytes 18446744073709551615", "", "10.200.0.7",
     18446744073709551615ull},
    {"add HS_DOWN 10.200.0.8 packets 0 bytes 18446744073709551616", "", "", 0},
    {"add HS_DOWN 10.200.0.9 packets 0 bytes -5", "", "", 0},
    {"add HS_DOWN 10.200.0.10 packets 0 bytes 12x", "", "", 0},
    {"add HS_DOWN 10.200.0.11", "", "", 0},
    {"add HS_DOWN 10.200.0.256 packets 0 bytes 5", "", "", 0},
    {"add HS_DOWN 10.200.0.12,02:00:00:00:01:0B packets 0 bytes 5", "", "", 0},
    {"add HS_UP_LAN 10.200.0.13 packets 0 bytes 5", "", "", 0},
    {"add HS_UP_LAN 10.200.0.14,02:00:00:00:01 packets 0 bytes 5", "", "", 0},
    {"add HS_UP_LAN 10.200.0.15,02:00:00:00:01:0B:77 packets 0 bytes 5", "", "", 0},
    {"add HS_DEVICES 10.200.0.30 packets 3 bytes 5", "", "", 0},
    {"add other 10.200.0.16 packets 0 bytes 5", "", "", 0},
    {"del HS_DOWN 10.200.0.17 packets 0 bytes 5", "", "", 0},
    {"add HS_UP HS_UP_LAN", "", "", 0},
    {"add HS_DOWN", "", "", 0},
    {"", "", "", 0},
};

TEST(IptablesCounters, OnlyWellFormedClientElementsGiveCounters) {
    // Each line follows SETS_HEAD alone, so every listing is whole and at most one counter can
    // come out. From the table: 18446744073709551615 (2^64 - 1) is kept, but 18446744073709551616
    // overflows and gives nothing. Likewise -5, 12x, a missing counter and octet 256 give nothing,
    // as do a MAC in HS_DOWN, no MAC or a MAC of five or seven pairs in an upload set, a del line,
    // a line with no address, and any set other than the client sets. Upper-case MAC digits are
    // accepted.
    for (const Line& line : LINES) {
        const ClientCounters counters =
            client_counters_of(std::string(SETS_HEAD) + line.text + "\n");
        SCOPED_TRACE(line.text);
        // Being whole depends on the create lines only, never on the elements.
        EXPECT_TRUE(counters.whole);
        std::vector<std::string> up, down;
        for (const ClientCounter& c : counters.upload) {
            up.push_back(c.address);
            // The counter must be the bytes value, not the packets value before it.
            EXPECT_EQ(c.bytes, line.bytes);
        }
        for (const ClientCounter& c : counters.download) {
            down.push_back(c.address);
            EXPECT_EQ(c.bytes, line.bytes);
        }
        // *line.upload is false for an empty string, which expects no upload counter at all.
        EXPECT_EQ(
            up, *line.upload ? std::vector<std::string>{line.upload} : std::vector<std::string>{});
        EXPECT_EQ(down, *line.download ? std::vector<std::string>{line.download}
                                       : std::vector<std::string>{});
    }
}

TEST(IptablesCounters, AListingWithoutEveryClientSetIsNotWhole) {
    const std::string element = "add HS_DOWN 10.200.0.5 packets 30 bytes 40000\n";
    EXPECT_TRUE(client_counters_of(std::string(SETS_HEAD) + element).whole);
    // Without the create lines the listing is not whole, yet its elements are still read: the one
    // download counter comes out.
    EXPECT_FALSE(client_counters_of(element).whole);
    EXPECT_EQ(client_counters_of(element).download.size(), 1u);
    // A set's name inside another line is not its creation.
    EXPECT_FALSE(client_counters_of("add other create HS_UP_LAN x\n").whole);
    std::string without_devices = SETS_HEAD;
    // find gives the start of the HS_DEVICES line, and erase removes from there to the end, which
    // drops just that last line.
    without_devices.erase(without_devices.find("create HS_DEVICES"));
    EXPECT_FALSE(client_counters_of(without_devices).whole);
}

// One client's counters come from the elements of its address in a
// listing of its two sets; a client with a MAC has both elements.
TEST(IptablesCounters, OneClientFromTheElementsOfItsAddress) {
    const std::string down = "add HS_DOWN 10.200.0.5 packets 30 bytes 40000 skbprio 1:d\n";
    const std::string up = "add HS_UP_LAN 10.200.0.5,02:00:00:00:01:0b packets 12 bytes 900\n";
    const std::string others =
        "add HS_DOWN 10.200.0.6 packets 1 bytes 7\n"
        "add HS_UP_LAN 10.200.0.6,02:00:00:00:01:0c packets 1 bytes 8\n";
    // has_upload says whether the client has a MAC, and so an upload element. expected is nullopt
    // whenever a needed element is missing or unreadable. In the guest case the upload comes from
    // HS_UP_GUEST, the set for that address, giving 6 and not HS_UP_LAN's 5. Without a MAC the
    // upload is 0 while the download still counts.
    const struct {
        const char* name;
        std::string listing;
        const char* address;
        bool has_upload;
        std::optional<ClientBytes> expected;
    } cases[] = {
        {"both elements", others + down + up, "10.200.0.5", true, ClientBytes{40000, 900}},
        {"a guest's upload in the guest set",
         "add HS_DOWN 192.168.56.9 packets 1 bytes 70\n"
         "add HS_UP_LAN 192.168.56.9,02:00:00:00:01:0b packets 1 bytes 5\n"
         "add HS_UP_GUEST 192.168.56.9,02:00:00:00:01:0b packets 1 bytes 6\n",
         "192.168.56.9", true, ClientBytes{70, 6}},
        {"no MAC, no upload element", down, "10.200.0.5", false, ClientBytes{40000, 0}},
        {"its upload element is gone", others + down, "10.200.0.5", true, std::nullopt},
        {"its download element is gone", others + up, "10.200.0.5", true, std::nullopt},
        {"a counter that is no number", up + "add HS_DOWN 10.200.0.5 packets 3 bytes 4x\n",
         "10.200.0.5", true, std::nullopt},
        {"nothing listed (ipset failed)", "", "10.200.0.5", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<ClientBytes> bytes =
            client_bytes_of(std::string(SETS_HEAD) + c.listing, c.address, c.has_upload);
        // ASSERT ends the test at the first case whose presence differs, before bytes is
        // dereferenced below.
        ASSERT_EQ(c.expected.has_value(), bytes.has_value()) << c.name;
        if (!bytes) continue;
        EXPECT_EQ(c.expected->download, bytes->download) << c.name;
        EXPECT_EQ(c.expected->upload, bytes->upload) << c.name;
    }
}

// ipset reads no single element: one run lists the two sets that hold the
// client, none of the other sets.
TEST(IptablesCounters, OneClientIsReadFromItsTwoSetsInOneRun) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    IptablesBackend backend;
    // Every ipset restore run gets this same output, which holds the guest address's download and
    // upload elements.
    fake.script_output("ipset restore",
                       "create HS_DOWN hash:ip counters skbinfo\n"
                       "add HS_DOWN 192.168.56.9 packets 1 bytes 70 skbprio 1:d\n"
                       "create HS_UP_GUEST bitmap:ip,mac range 192.168.55.0-192.168.57.255\n"
                       "add HS_UP_GUEST 192.168.56.9,02:00:00:00:01:0b packets 1 bytes 6\n");
    const std::optional<ClientBytes> bytes = backend.read_client_counters(
        ClientRules{"192.168.56.9", "02-00-00-00-01-0B", "", "", "0xd", "0x426b"});
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(70u, bytes->download);
    EXPECT_EQ(6u, bytes->upload);
    // A client without a MAC still has HS_UP_LAN saved beside HS_DOWN, as the second input shows;
    // the result is not checked here.
    backend.read_client_counters(ClientRules{"10.200.0.5", "", "", "", "0xd", "0x426b"});
    // inputs() pairs each command with the text fed to its stdin: one save line per set, with the
    // upload set chosen by the address.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"ipset restore", "save HS_DOWN\nsave HS_UP_GUEST\n"},
                  {"ipset restore", "save HS_DOWN\nsave HS_UP_LAN\n"}}),
              fake.inputs());
    // Two reads make exactly two runs, and nothing else is started.
    EXPECT_EQ(2u, fake.commands().size());

    // rescript replaces the answer. The result whose last flag is set makes ipset fail to start,
    // and the read then yields nullopt.
    fake.rescript("ipset restore", ScriptedResult{0, "", false, true});
    EXPECT_EQ(std::nullopt,
              backend.read_client_counters(ClientRules{"10.200.0.5", "", "", "", "0xd", "0x426b"}))
        << "ipset could not be started";
}

}  // namespace
