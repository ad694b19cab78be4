/*
 * Sets the LAN's DHCP pool and netmask for a memory class, and walks the class's client addresses.
 * lan_size_by_memory compares each uci value with the class's Pool through set_changed. Only a
 * changed value leads to a commit, a service restart and request_restart.
 */
#include "core/lan_size.h"

#include <string>

#include "core/log.h"
#include "core/network_constants.h"
#include "core/restart.h"
#include "core/runners.h"
#include "core/uci.h"

namespace {

// The result is taken as whether the setting had to change; every restart below depends on it.
bool set_changed(const std::string& key, const std::string& value) {
    return uci_set_if_changed(key, key + "=" + value, value);
}

void restart_network_and_exit() {
    uci_commit("");
    run_command("service network restart");
    log_progress("service network restart");
    request_restart("LAN size");
}

void restart_dhcp_server() {
    uci_commit("dhcp");
    run_command("/etc/init.d/odhcpd restart");
}

struct Pool {
    const char* limit;
    const char* start;
    const char* netmask;  // nullptr: the large LAN leaves the netmask alone
};

// The large class falls through the switch to the last return, which also covers any other value.
Pool pool_of(LanClass lan_class) {
    switch (lan_class) {
        case LanClass::small:
            return {"150", "100", "255.255.255.0"};
        case LanClass::middle:
            return {"1022", "3232246785", "255.255.252.0"};
        case LanClass::large:
            break;
    }
    return {"16382", "180879361", nullptr};
}

}  // namespace

LanClass lan_class_of(double total_memory_mib) {
    if (total_memory_mib < 50) return LanClass::small;
    if (total_memory_mib < 100) return LanClass::middle;
    return LanClass::large;
}

void lan_size_by_memory(LanClass lan_class) {
    Pool pool = pool_of(lan_class);
    // The limit decides here: the start is only rewritten along with a changed limit. A netmask
    // that alone differs is caught below.
    if (set_changed("dhcp.lan.limit", pool.limit)) {
        set_changed("dhcp.lan.start", pool.start);
        if (!pool.netmask) {
            restart_dhcp_server();
            log_progress("odhcpd restart");
            request_restart("LAN size");
        }
        set_changed("network.lan.netmask", pool.netmask);
        restart_dhcp_server();
        restart_network_and_exit();
    }
    if (pool.netmask && set_changed("network.lan.netmask", pool.netmask))
        restart_network_and_exit();
}

void for_each_client_address(LanClass lan_class,
                             const std::function<void(const std::string& address)>& visit) {
    if (lan_class == LanClass::small) {
        // The small LAN has 254 slots, hosts 2 to 255 after LAN_PREFIX and "0.".
        for (int host = 2; host <= 255; ++host)
            visit(std::string(LAN_PREFIX) + "0." + std::to_string(host));
    } else {
        // Offsets run from 1 up to the pool's limit and split into the last two octets: 1 gives
        // "0.1", 256 gives "1.0", 1022 gives "3.254", and 16382 gives "63.254".
        int last = lan_class == LanClass::middle ? 1022 : 16382;
        for (int offset = 1; offset <= last; ++offset)
            visit(LAN_PREFIX + std::to_string(offset / 256) + "." + std::to_string(offset % 256));
    }
    for (int octet = FIRST_GUEST_OCTET; octet < FIRST_GUEST_OCTET + GUEST_NETWORKS; ++octet)
        for (int host = 2; host <= 255; ++host)
            visit(GUEST_PREFIX + std::to_string(octet) + "." + std::to_string(host));
}
