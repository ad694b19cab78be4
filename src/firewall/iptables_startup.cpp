#include "core/network_constants.h"
#include "core/runners.h"
#include "firewall/clear_commands.h"
#include "firewall/iptables_backend.h"

// An earlier run's chain goes first; on a router that has none there is
// nothing to clear.
void IptablesBackend::install_admin_redirects() {
    iptables_clear("-t nat -D PREROUTING -j PRE_ADMIN");
    iptables_clear("-t nat --flush PRE_ADMIN");
    iptables_clear("-t nat -X PRE_ADMIN");
    iptables_cmd("-t nat -N PRE_ADMIN");
    iptables_cmd("-t nat -I PREROUTING -j PRE_ADMIN");
    iptables_cmd("-t nat -I PRE_ADMIN  -d %s -p tcp --dport 80 -j DNAT --to-destination %s:80",
                 ADMIN_ADDRESS, LAN_GATEWAY_ADDRESS);
    iptables_cmd("-t nat -I PRE_ADMIN  -d %s -p tcp --dport %d -j DNAT --to-destination %s:80",
                 LAN_GATEWAY_ADDRESS, ADMIN_PORT, LAN_GATEWAY_ADDRESS);
    iptables_cmd("-t nat -I PRE_ADMIN  -d %s -p tcp --dport 80 -j DNAT --to-destination %s:%d",
                 ROUTER_ADMIN_ADDRESS, LAN_GATEWAY_ADDRESS, ROUTER_ADMIN_PORT);
}

// Deleted where it stands; the second of blockall_rules_delete's rounds,
// and a router firewall without the rule (or the chains it names), find
// nothing to delete.
void IptablesBackend::remove_router_blockall() {
    for (const char* protocol : {"tcp", "udp"}) {
        iptables_clear(
            "-D zone_lan_forward -p %s -m comment --comment \"!fw3: BlockAll\" -j "
            "zone_wan_dest_DROP",
            protocol);
    }
}
