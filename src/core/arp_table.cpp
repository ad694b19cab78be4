#include "core/arp_table.h"

#include <cstdio>
#include <utility>

#include "core/file_closer.h"

namespace {

ArpLookup& lookup_override() {
    static ArpLookup lookup;
    return lookup;
}

std::optional<ArpEntry> arp_entry(const char* line) {
    char address[16], mac[18], device[64] = "";
    if (std::sscanf(line, " %15[0-9.] %*s %*s %17[A-Fa-f0-9:] %*s %63s", address, mac, device) < 2)
        return std::nullopt;
    return ArpEntry{address, mac, device};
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
    if (std::fgets(line, sizeof line, file.get()) == nullptr) return entries;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) entries.push_back(arp_entry(line));
    return entries;
}

std::optional<std::string> arp_file_mac_of(const std::string& address,
                                           const std::string& arp_path) {
    for (const std::optional<ArpEntry>& entry : read_arp_table(arp_path)) {
        if (!entry) break;
        if (entry->address == address) return entry->mac;
    }
    return std::nullopt;
}

std::optional<std::string> arp_mac_of(const std::string& address) {
    std::lock_guard<std::mutex> lock(arp_mutex());
    if (lookup_override()) return lookup_override()(address);
    return arp_file_mac_of(address);
}

void set_arp_lookup(ArpLookup lookup) {
    std::lock_guard<std::mutex> lock(arp_mutex());
    lookup_override() = std::move(lookup);
}
