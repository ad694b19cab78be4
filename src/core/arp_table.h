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

// The MAC of the address in the kernel's table, or the answer of the tests'
// own lookup when one is set.
std::optional<std::string> arp_mac_of(const std::string& address);

// Tests answer lookups themselves; an empty function restores the table.
using ArpLookup = std::function<std::optional<std::string>(const std::string& address)>;
void set_arp_lookup(ArpLookup lookup);
