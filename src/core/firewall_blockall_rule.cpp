#include "core/firewall_blockall_rule.h"

#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "core/env.h"
#include "core/uci.h"

namespace {

struct Rule {
    const char* name;
    std::initializer_list<const char*> settings;
};

// BlockAll last: the LAN keeps SSH and DHCP to the router while it is
// closed to the WAN.
const Rule RULES[] = {
    {"Allow SSH", {"src='lan'", "dest_port='22'", "proto='tcp'", "target='ACCEPT'"}},
    {"Allow DHCP", {"src='lan'", "dest_port='67'", "proto='udp'", "target='ACCEPT'"}},
    {"BlockAll", {"src='lan'", "dest='wan'", "target='DROP'"}},
};

// The names of the firewall's rules, from lines "firewall.S=rule" and
// "firewall.S.name='NAME'" of "uci -q show firewall"; none when it cannot
// be read.
std::optional<std::set<std::string>> rule_names() {
    const std::optional<std::string> shown = env().read_output("uci -q show firewall");
    if (!shown) return std::nullopt;
    std::set<std::string> rules, names;
    std::istringstream lines(*shown);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        if (value == "rule") rules.insert(key);
        const size_t option = key.rfind(".name");
        if (option != std::string::npos && option + 5 == key.size() &&
            rules.count(key.substr(0, option))) {
            names.insert(value);
        }
    }
    return names;
}

}  // namespace

void firewall_blockall_rule() {
    const std::optional<std::set<std::string>> names = rule_names();
    if (!names) return;
    bool added = false;
    for (const Rule& rule : RULES) {
        if (names->count(rule.name)) continue;
        uci_add_rule("firewall");
        for (const char* setting : rule.settings)
            uci_run(std::string("uci set firewall.@rule[-1].") + setting);
        uci_run(std::string("uci set firewall.@rule[-1].name='") + rule.name + "'");
        added = true;
    }
    if (added) uci_commit("firewall");
}
