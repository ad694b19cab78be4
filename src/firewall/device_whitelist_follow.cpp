/*
 * Brings the device whitelist in line with its file. The file's entries become unique addresses
 * and normalized MACs. The captive plan swaps these in and returns the old sets, and only the
 * differences become accepts, refusals or new whitelist entries. Accepts and refusals go through
 * the client rules with empty rates and marks and a final argument of 1.
 */
#include "firewall/device_whitelist_follow.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/str_utils.h"
#include "firewall/captive_plan.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_mutex.h"
#include "firewall/mac_address.h"
#include "firewall/whitelist_files.h"

namespace {

bool holds(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

void add_unique(std::vector<std::string>& list, const std::string& entry) {
    if (!holds(list, entry)) list.push_back(entry);
}

// A device's accepts: by its MAC at its address, or ("" for the MAC) of an
// address whitelisted alone.
void accept(const std::string& address, const std::string& mac) {
    // With an empty MAC this accepts an address whitelisted alone.
    client_rules_add(address, mac, "", "", "", "", 1);
}
void refuse(const std::string& address, const std::string& mac) {
    client_rules_remove(address, "", "", "", "", 1, mac);
}

// The MAC is no longer whitelisted: where the portal accepted it, it is
// captive again at once. The caller holds both mutexes.
void forget_mac(const std::string& mac) {
    // Loops because find returns only the first match; each entry with this MAC is refused where
    // it has an address, then removed.
    while (DeviceWhitelistEntry* entry = device_whitelist_find(mac)) {
        if (!entry->address.empty()) refuse(entry->address, entry->mac);
        device_whitelist_remove(entry);
    }
    log_progress("REMOVED MAC '%s' FROM WHITELIST", mac.c_str());
}

}  // namespace

void device_whitelist_follow(const std::string& device_whitelist_path) {
    const std::optional<std::vector<std::string>> entries =
        whitelist_file_entries(device_whitelist_path);
    if (!entries) return;
    std::vector<std::string> addresses, macs;
    for (const std::string& entry : *entries) {
        // The two checks are independent, so each entry is tested as both an address and a MAC.
        if (ipv4_valid(entry)) add_unique(addresses, entry);
        if (mac_valid(entry)) add_unique(macs, device_whitelist_mac(entry));
    }
    // The whitelist mutex is taken before the firewall mutex, the order the whitelist requires.
    std::lock_guard<std::mutex> whitelist(device_whitelist_mutex());
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    const std::optional<CaptivePlan> before = captive_plan_replace_devices(addresses, macs);
    // No previous plan means the captive chains are not installed, so nothing changes.
    if (!before) return;
    for (const std::string& address : before->device_addresses) {
        if (!holds(addresses, address)) refuse(address, "");
    }
    for (const std::string& address : addresses) {
        if (!holds(before->device_addresses, address)) accept(address, "");
    }
    for (const std::string& mac : before->device_macs) {
        if (!holds(macs, mac)) forget_mac(mac);
    }
    for (const std::string& mac : macs) {
        // A new MAC gets an entry with no address; its accepts come when the portal first sees it.
        if (holds(before->device_macs, mac)) continue;
        device_whitelist_add(mac, "");
        log_progress("ADDED MAC '%s' IN WHITELIST", mac.c_str());
    }
}

void device_whitelist_address_leased(const std::string& address, const std::string& mac) {
    const std::string leased_to = device_whitelist_mac(mac);
    std::lock_guard<std::mutex> whitelist(device_whitelist_mutex());
    // Only the firewall mutex is taken around each refusal, inside the whitelist lock.
    for (DeviceWhitelistEntry* entry : device_whitelist_at(address)) {
        // Both sides are normalized MACs, so an entry already recorded for this lease keeps its
        // accepts.
        if (entry->mac == leased_to) continue;
        {
            std::lock_guard<std::mutex> firewall(firewall_mutex());
            refuse(address, entry->mac);
        }
        entry->address.clear();
        log_progress("WHITELISTED DEVICE WITH MAC '%s' LOST IP '%s' TO '%s'", entry->mac.c_str(),
                     address.c_str(), mac.c_str());
    }
}
