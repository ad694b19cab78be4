/*
 * Keeps the entries in a function-local static std::list, so a pointer handed out stays valid
 * while other entries are added or removed. Every lookup is a linear scan in insertion order.
 */
#include "firewall/device_whitelist.h"

#include <list>

namespace {

std::list<DeviceWhitelistEntry>& entries() {
    static std::list<DeviceWhitelistEntry> list;
    return list;
}

}  // namespace

std::mutex& device_whitelist_mutex() {
    static std::mutex mutex;
    return mutex;
}

DeviceWhitelistEntry* device_whitelist_add(const std::string& mac, const std::string& address) {
    entries().push_back(DeviceWhitelistEntry{mac, address});
    return &entries().back();
}

DeviceWhitelistEntry* device_whitelist_find(const std::string& mac) {
    for (DeviceWhitelistEntry& entry : entries()) {
        if (entry.mac == mac) return &entry;
    }
    return nullptr;
}

std::vector<DeviceWhitelistEntry*> device_whitelist_at(const std::string& address) {
    std::vector<DeviceWhitelistEntry*> found;
    for (DeviceWhitelistEntry& entry : entries()) {
        if (entry.address == address) found.push_back(&entry);
    }
    return found;
}

void device_whitelist_remove(DeviceWhitelistEntry* entry) {
    // Removes by identity, not by MAC; the pointer is invalid afterwards.
    entries().remove_if([entry](const DeviceWhitelistEntry& e) { return &e == entry; });
}

size_t device_whitelist_count() { return entries().size(); }

std::vector<DeviceWhitelistEntry> device_whitelist_entries() {
    return {entries().begin(), entries().end()};
}
