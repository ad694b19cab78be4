#include "core/network_constants.h"
#include "core/runners.h"
#include "firewall/iptables_backend.h"

void IptablesBackend::install_admin_redirects() {
    iptables_cmd("-t nat -D PREROUTING -j PRE_ADMIN");
    iptables_cmd("-t nat --flush PRE_ADMIN");
    iptables_cmd("-t nat -X PRE_ADMIN");
    iptables_cmd("-t nat -N PRE_ADMIN");
    iptables_cmd("-t nat -I PREROUTING -j PRE_ADMIN");
    iptables_cmd("-t nat -I PRE_ADMIN  -d %s -p tcp --dport 80 -j DNAT --to-destination %s:80",
                 ADMIN_ADDRESS, LAN_GATEWAY_ADDRESS);
    iptables_cmd("-t nat -I PRE_ADMIN  -d %s -p tcp --dport %d -j DNAT --to-destination %s:80",
                 LAN_GATEWAY_ADDRESS, ADMIN_PORT, LAN_GATEWAY_ADDRESS);
    iptables_cmd("-t nat -I PRE_ADMIN  -d %s -p tcp --dport 80 -j DNAT --to-destination %s:%d",
                 ROUTER_ADMIN_ADDRESS, LAN_GATEWAY_ADDRESS, ROUTER_ADMIN_PORT);
}

void IptablesBackend::remove_router_blockall() {
    for (const char* protocol : {"tcp", "udp"}) {
        iptables_cmd(
            "-D zone_lan_forward -p %s -m comment --comment \"!fw3: BlockAll\" -j "
            "zone_wan_dest_DROP",
            protocol);
    }
}
