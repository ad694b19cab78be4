#include "firewall/blockall_rules_delete.h"

#include <mutex>

#include "core/env.h"
#include "core/runners.h"
#include "firewall/firewall_mutex.h"

void blockall_rules_delete() {
    for (int round = 0; round < 2; ++round) {
        if (round > 0) env().sleep_ms(1000);
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        for (const char* protocol : {"tcp", "udp"}) {
            iptables_cmd(
                "-D zone_lan_forward -p %s -m comment --comment \"!fw3: BlockAll\" -j "
                "zone_wan_dest_DROP",
                protocol);
        }
    }
}
