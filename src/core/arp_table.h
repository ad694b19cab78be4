// The kernel's ARP table: one reader of its lines, and the MAC lookup of LAN
// clients. Every read holds the ARP mutex, which the portal, the sessions and
// the controller share; the reader itself leaves the locking to its caller.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"

std::mutex& arp_mutex();

struct ArpEntry {
    std::string address;  // dotted quad
    std::string mac;      // as the table prints it ("aa:bb:cc:dd:ee:ff")
    std::string device;   // empty when the line has no device column

    bool operator==(const ArpEntry&) const = default;
};

// The lines after the heading, in order; a line that holds no address and MAC
// is none, so each caller decides whether it ends the table or is passed
// over. Empty when the file cannot be read.
std::vector<std::optional<ArpEntry>> read_arp_table(const std::string& arp_path);

// The MAC of the address in the table file, read up to its first unreadable
// line; nullopt when the address is not there.
std::optional<std::string> arp_file_mac_of(const std::string& address,
                                           const std::string& arp_path = ARP_TABLE_PATH);

// The MAC of the address in the kernel's table (or the tests' own, when
// set), read up to its first unreadable line; nullopt when the address is
// not there.
std::optional<std::string> arp_mac_of(const std::string& address);

// The address the kernel's table (or the tests' own) holds for the MAC,
// in any case with ':' or '-' between its pairs: the first entry that
// matches, read up to the first unreadable line; nullopt when none does.
std::optional<std::string> arp_address_of(const std::string& mac);

// Tests give the table's lines themselves; an empty function restores the
// kernel's table.
using ArpEntries = std::function<std::vector<std::optional<ArpEntry>>()>;
void set_arp_entries(ArpEntries entries);
