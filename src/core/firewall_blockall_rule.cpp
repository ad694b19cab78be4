#include "core/firewall_blockall_rule.h"

#include "core/uci.h"

namespace {

void add_rule(std::initializer_list<const char*> settings) {
    uci_add_rule("firewall");
    for (const char* setting : settings)
        uci_run(std::string("uci set firewall.@rule[-1].") + setting);
    uci_commit("firewall");
}

}  // namespace

void firewall_blockall_rule() {
    std::optional<std::string> last = uci_get("firewall.@rule[-1].name");
    if (!last || *last == "BlockAll") return;
    add_rule({"src='lan'", "dest_port='22'", "proto='tcp'", "name='Allow SSH'", "target='ACCEPT'"});
    add_rule(
        {"src='lan'", "dest_port='67'", "proto='udp'", "name='Allow DHCP'", "target='ACCEPT'"});
    add_rule({"src='lan'", "dest='wan'", "name='BlockAll'", "target='DROP'"});
}
