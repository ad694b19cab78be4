#include "sessions/arp_lookup.h"

#include <mutex>

#include "core/arp_table.h"
#include "core/daemon_state.h"
#include "core/str_utils.h"

std::optional<std::string> arp_lookup(const std::string& mac, const std::string& arp_path) {
    const std::string bridge = daemon_state().lan_bridge;
    std::lock_guard<std::mutex> lock(arp_mutex());
    for (const std::optional<ArpEntry>& entry : read_arp_table(arp_path)) {
        // A line without its device cannot show it is on the bridge: the table ends there.
        if (!entry || entry->device.empty()) break;
        std::string entry_mac = entry->mac;
        to_upper(entry_mac);
        replace_char(entry_mac, ':', '-');
        if (entry_mac == mac && entry->device == bridge) return entry->address;
    }
    return std::nullopt;
}
