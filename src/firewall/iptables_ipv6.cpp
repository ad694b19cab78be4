#include "firewall/iptables_ipv6.h"

#include <string>
#include <vector>

#include "core/network_constants.h"
#include "core/runners.h"
#include "core/wireless_names.h"
#include "firewall/clear_commands.h"

namespace {

// The hotspot's LAN side: the bridge and each guest network's device.
std::vector<std::string> lan_devices(const CaptivePlan& plan) {
    std::vector<std::string> devices{plan.lan_bridge};
    for (const std::string& interface : plan.wireless_interfaces)
        devices.push_back(guest_device(interface));
    return devices;
}

}  // namespace

void ipv6_forwarding_close(const CaptivePlan& plan) {
    ip6tables_cmd("-N FORW_HSDEV");
    ip6tables_cmd("-I FORWARD -j FORW_HSDEV");
    ip6tables_cmd("-A FORW_HSDEV -i %s -j DROP", plan.lan_bridge.c_str());
    for (const std::string& interface : plan.wireless_interfaces) {
        ip6tables_cmd("-A FORW_HSDEV -i %s -j DROP", guest_device(interface).c_str());
    }
    ip6tables_cmd("-t nat -N PRE_HSDNS");
    ip6tables_cmd("-t nat -A PREROUTING -j PRE_HSDNS");
    for (const std::string& device : lan_devices(plan)) {
        ip6tables_cmd("-t nat -A PRE_HSDNS -i %s -p 17 --dport 53 -j REDIRECT --to-ports %d",
                      device.c_str(), CAPTIVE_DNS_PORT);
        ip6tables_cmd("-t nat -A PRE_HSDNS -i %s -p 6 --dport 53 -j REDIRECT --to-ports %d",
                      device.c_str(), REDIRECT_CATCH_ALL_PORT);
    }
}

// Clears: a removal before any installation (a reload's) finds nothing.
void ipv6_forwarding_open() {
    ip6tables_clear("-D FORWARD -j FORW_HSDEV");
    ip6tables_clear("--flush FORW_HSDEV");
    ip6tables_clear("-X FORW_HSDEV");
    ip6tables_clear("-t nat -D PREROUTING -j PRE_HSDNS");
    ip6tables_clear("-t nat --flush PRE_HSDNS");
    ip6tables_clear("-t nat -X PRE_HSDNS");
}
