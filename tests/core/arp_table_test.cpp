/*
 * Tests the ARP-table reader and the lookups built on it. read_arp_table parses a file with a
 * heading line into one optional entry per following line, where nullopt marks a line it cannot
 * read. arp_file_mac_of searches such a file for an address. arp_address_of and arp_mac_of search
 * a table supplied through set_arp_entries. Every lookup stops at the first unreadable line, and
 * each test writes its own files in a TempDir.
 */
#include "core/arp_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_dir.h"

// Failures name the entry, not its bytes.
void PrintTo(const ArpEntry& entry, std::ostream* out) {
    *out << entry.address << ' ' << entry.mac << ' ' << entry.device;
}

namespace {

// The reader skips this first line, so a file holding only the heading gives an empty table.
const std::string HEADING =
    "IP address       HW type     Flags       HW address            Mask     Device\n";

TEST(ArpTable, ReadsEachLineAfterTheHeading) {
    // Each case is a single line after the heading and the one entry expected from it. The MAC's
    // letter case is kept as written, and an all-zero MAC is still read. A line with no device
    // field gives an empty device. A line with no MAC or with a non-hex MAC is unreadable, and so
    // is one with no newline at the end.
    const struct {
        std::string line;
        std::optional<ArpEntry> entry;
    } cases[] = {
        {"10.200.0.5       0x1         0x2         aa:bb:cc:dd:ee:01     *        br-lan\n",
         ArpEntry{"10.200.0.5", "aa:bb:cc:dd:ee:01", "br-lan"}},
        {"10.200.0.50      0x1         0x2         AA:BB:CC:DD:EE:02     *        br-lan\n",
         ArpEntry{"10.200.0.50", "AA:BB:CC:DD:EE:02", "br-lan"}},
        {"192.0.2.7        0x1         0x0         00:00:00:00:00:00     *        eth0",
         ArpEntry{"192.0.2.7", "00:00:00:00:00:00", "eth0"}},
        {"10.200.0.6 0x1 0x2 02:00:00:00:00:06\n", ArpEntry{"10.200.0.6", "02:00:00:00:00:06", ""}},
        {"not an entry\n", std::nullopt},
        {"\n", std::nullopt},
        {"10.200.0.7       0x1         0x2\n", std::nullopt},
        {"10.200.0.8       0x1         0x2         zz:bb:cc:dd:ee:08     *        br-lan\n",
         std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("arp", HEADING + c.line);
        // One element per line after the heading, so the vector holds exactly the case's entry.
        EXPECT_EQ(std::vector<std::optional<ArpEntry>>{c.entry}, read_arp_table(path)) << c.line;
    }
    EXPECT_TRUE(read_arp_table(dir.write("arp", HEADING)).empty());
    EXPECT_TRUE(read_arp_table(dir.write("arp", "")).empty());
    // A missing file gives an empty table, the same as an empty file.
    EXPECT_TRUE(read_arp_table(dir.file("missing")).empty());
}

TEST(ArpTable, FileLookupFindsTheAddressUpToTheFirstUnreadableLine) {
    TempDir dir;
    const std::string path = dir.write(
        "arp",
        HEADING +
            "10.200.0.5       0x1         0x2         aa:bb:cc:dd:ee:01     *        br-lan\n"
            "10.200.0.50      0x1         0x2         AA:BB:CC:DD:EE:02     *        br-lan\n"
            "not an entry\n"
            "10.200.0.60      0x1         0x2         02:00:00:00:00:3c     *        br-lan\n");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"10.200.0.50", "AA:BB:CC:DD:EE:02"},
        {"10.200.0.5", "aa:bb:cc:dd:ee:01"},
        {"10.200.0.6", std::nullopt},
        {"10.200.0.60", std::nullopt},  // after an unreadable line
    };
    for (const auto& [address, mac] : cases)
        EXPECT_EQ(mac, arp_file_mac_of(address, path)) << address;
    EXPECT_EQ(std::nullopt, arp_file_mac_of("10.200.0.5", dir.file("missing")));
}

}  // namespace

namespace {

TEST(ArpTable, AddressOfAMacInAnyCaseOrSeparatorUpToTheFirstUnreadableLine) {
    // The function replaces the table source for arp_address_of and arp_mac_of. The nullopt entry
    // stands for an unreadable line.
    set_arp_entries([] {
        return std::vector<std::optional<ArpEntry>>{
            ArpEntry{"10.200.0.7", "00:00:00:00:00:00", "br-lan"},
            ArpEntry{"10.200.0.10", "02:00:00:00:01:01", "br-lan"},
            ArpEntry{"10.200.0.11", "AA:BB:CC:DD:EE:02", "br-lan"},
            ArpEntry{"10.200.0.12", "02:00:00:00:01:01", "br-lan"},
            std::nullopt,
            ArpEntry{"10.200.0.13", "02:00:00:00:01:03", "br-lan"},
        };
    });
    // MACs match whatever their letter case and whether ':' or '-' separates them.
    // 02:00:00:00:01:01 appears twice and the earlier entry wins, and an empty MAC matches
    // nothing.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"02:00:00:00:01:01", "10.200.0.10"},  // the first entry of the MAC
        {"02-00-00-00-01-01", "10.200.0.10"},
        {"aa:bb:cc:dd:ee:02", "10.200.0.11"},
        {"AA-BB-CC-DD-EE-02", "10.200.0.11"},
        {"00:00:00:00:00:00", std::nullopt},  // an unresolved entry
        {"02:00:00:00:01:03", std::nullopt},  // after an unreadable line
        {"02:00:00:00:01:04", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [mac, address] : cases) EXPECT_EQ(address, arp_address_of(mac)) << mac;
    // The reverse lookup returns the MAC as stored, upper case here, even though the forward
    // lookups accepted it in lower case.
    EXPECT_EQ("AA:BB:CC:DD:EE:02", arp_mac_of("10.200.0.11")) << "the same table both ways";
    set_arp_entries(nullptr);
}

}  // namespace
