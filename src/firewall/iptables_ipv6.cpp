#include "firewall/iptables_ipv6.h"

#include <string>

#include "core/runners.h"

void ipv6_forwarding_close(const CaptivePlan& plan) {
    ip6tables_cmd("-N FORW_HSDEV");
    ip6tables_cmd("-I FORWARD -j FORW_HSDEV");
    ip6tables_cmd("-A FORW_HSDEV -i %s -j DROP", plan.lan_bridge.c_str());
    for (const std::string& interface : plan.wireless_interfaces) {
        ip6tables_cmd("-A FORW_HSDEV -i %s-1 -j DROP", interface.c_str());
    }
}

void ipv6_forwarding_open() {
    ip6tables_cmd("-D FORWARD -j FORW_HSDEV");
    ip6tables_cmd("--flush FORW_HSDEV");
    ip6tables_cmd("-X FORW_HSDEV");
}
