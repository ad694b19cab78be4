#include "core/runners.h"
#include "firewall/iptables_backend.h"

void IptablesBackend::install_admin_redirects() {
    iptables_cmd("-t nat -D PREROUTING -j PRE_ADMIN");
    iptables_cmd("-t nat --flush PRE_ADMIN");
    iptables_cmd("-t nat -X PRE_ADMIN");
    iptables_cmd("-t nat -N PRE_ADMIN");
    iptables_cmd("-t nat -I PREROUTING -j PRE_ADMIN");
    iptables_cmd(
        "-t nat -I PRE_ADMIN  -d 10.200.1.1 -p tcp --dport 80 -j DNAT --to-destination "
        "10.200.0.1:80");
    iptables_cmd(
        "-t nat -I PRE_ADMIN  -d 10.200.0.1 -p tcp --dport 8089 -j DNAT --to-destination "
        "10.200.0.1:80");
    iptables_cmd(
        "-t nat -I PRE_ADMIN  -d 10.200.2.1 -p tcp --dport 80 -j DNAT --to-destination "
        "10.200.0.1:8080");
}

void IptablesBackend::remove_router_blockall() {
    for (const char* protocol : {"tcp", "udp"}) {
        iptables_cmd(
            "-D zone_lan_forward -p %s -m comment --comment \"!fw3: BlockAll\" -j "
            "zone_wan_dest_DROP",
            protocol);
    }
}
