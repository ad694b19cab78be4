/*
 * Reads the kernel's ARP table file into entries and looks up a MAC by address or an address by
 * MAC. Locked lookups go through current_table, which prefers the tests' function when one is set.
 * Each line becomes an optional entry, and every lookup stops at the first none, so entries after
 * an unreadable line are never seen.
 */
#include "core/arp_table.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "core/file_closer.h"

namespace {

ArpEntries& entries_override() {
    static ArpEntries entries;
    return entries;
}

std::optional<ArpEntry> arp_entry(const char* line) {
    // Address of digits and dots, two skipped columns, a MAC of hex digits and colons, one skipped
    // column, then the device. Fewer than two conversions, as on a blank line, gives none; a
    // missing device keeps "".
    char address[16], mac[18], device[64] = "";
    if (std::sscanf(line, " %15[0-9.] %*s %*s %17[A-Fa-f0-9:] %*s %63s", address, mac, device) < 2)
        return std::nullopt;
    return ArpEntry{address, mac, device};
}

// The kernel's table, or the tests' own; the caller holds the ARP mutex.
std::vector<std::optional<ArpEntry>> current_table() {
    // A set test function replaces the file entirely.
    if (entries_override()) return entries_override()();
    return read_arp_table(ARP_TABLE_PATH);
}

std::optional<std::string> mac_in(const std::vector<std::optional<ArpEntry>>& entries,
                                  const std::string& address) {
    for (const std::optional<ArpEntry>& entry : entries) {
        if (!entry) break;
        if (entry->address == address) return entry->mac;
    }
    return std::nullopt;
}

// The MAC as the table prints it, from any case and either separator.
std::string table_form(std::string mac) {
    for (char& c : mac) {
        // "AA-BB-CC-DD-EE-FF" becomes "aa:bb:cc:dd:ee:ff".
        c = c == '-' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return mac;
}

}  // namespace

std::mutex& arp_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::optional<ArpEntry>> read_arp_table(const std::string& arp_path) {
    std::vector<std::optional<ArpEntry>> entries;
    UniqueFile file(std::fopen(arp_path.c_str(), "re"));
    if (!file) return entries;
    char line[256];
    // The first line is the column heading and is dropped.
    if (std::fgets(line, sizeof line, file.get()) == nullptr) return entries;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) entries.push_back(arp_entry(line));
    return entries;
}

std::optional<std::string> arp_file_mac_of(const std::string& address,
                                           const std::string& arp_path) {
    return mac_in(read_arp_table(arp_path), address);
}

std::optional<std::string> arp_mac_of(const std::string& address) {
    std::lock_guard<std::mutex> lock(arp_mutex());
    return mac_in(current_table(), address);
}

std::optional<std::string> arp_address_of(const std::string& mac) {
    const std::string wanted = table_form(mac);
    // An unresolved entry shows the all-zero MAC: it names no client.
    if (wanted == "00:00:00:00:00:00") return std::nullopt;
    std::lock_guard<std::mutex> lock(arp_mutex());
    for (const std::optional<ArpEntry>& entry : current_table()) {
        if (!entry) break;
        if (table_form(entry->mac) == wanted) return entry->address;
    }
    return std::nullopt;
}

void set_arp_entries(ArpEntries entries) {
    std::lock_guard<std::mutex> lock(arp_mutex());
    // Under the ARP mutex, so no lookup sees the function half-replaced.
    entries_override() = std::move(entries);
}
