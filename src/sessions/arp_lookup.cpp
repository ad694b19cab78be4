#include "sessions/arp_lookup.h"

#include <cstdio>
#include <mutex>

#include "core/arp_table.h"
#include "core/daemon_state.h"
#include "core/str_utils.h"

std::optional<std::string> arp_lookup(const std::string& mac, const std::string& arp_path) {
    std::lock_guard<std::mutex> lock(arp_mutex());
    FILE* file = fopen(arp_path.c_str(), "r");
    if (file == nullptr) return std::nullopt;
    const std::string bridge = daemon_state().lan_bridge;
    std::optional<std::string> found;
    char line[256];
    if (fgets(line, sizeof line, file) != nullptr) {
        while (!found && fgets(line, sizeof line, file) != nullptr) {
            char address[16], hardware[18], device[64];
            if (sscanf(line, " %15[0-9.] %*s %*s %17[A-Fa-f0-9:] %*s %63s", address, hardware,
                       device) != 3)
                break;
            std::string entry_mac = hardware;
            to_upper(entry_mac);
            replace_char(entry_mac, ':', '-');
            if (entry_mac == mac && bridge == device) found = address;
        }
    }
    fclose(file);
    return found;
}
