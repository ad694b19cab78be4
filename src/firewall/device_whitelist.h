// Devices that never see the portal, by MAC ("aa:bb:cc:dd:ee:ff"), with the
// address the portal last saw them at ("" until then). Every operation here
// expects the caller to hold device_whitelist_mutex(), which is taken before
// the firewall mutex when both are needed.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

struct DeviceWhitelistEntry {
    std::string mac;
    std::string address;
};

std::mutex& device_whitelist_mutex();

// Appends an entry (insertion order); the pointer stays valid until removed.
DeviceWhitelistEntry* device_whitelist_add(const std::string& mac, const std::string& address);
// First entry with this MAC; null if none.
DeviceWhitelistEntry* device_whitelist_find(const std::string& mac);
// The entries recorded at this address.
std::vector<DeviceWhitelistEntry*> device_whitelist_at(const std::string& address);
void device_whitelist_remove(DeviceWhitelistEntry* entry);
size_t device_whitelist_count();
// Copies of every entry, in insertion order.
std::vector<DeviceWhitelistEntry> device_whitelist_entries();
