#include <string_view>

#include "core/runners.h"
#include "core/shell_readers.h"
#include "firewall/clear_commands.h"
#include "firewall/iptables_backend.h"

namespace {

// The addresses the router's dnsmasq resolves for the walled garden's names.
constexpr const char* NAMES_SET = "HS_WG_NAMES";

// One rule wherever the walled garden's addresses pass: the redirections
// skip the set's members and the forwarding accepts both directions.
// op "-A", or "-D", which clears (clear_commands.h).
void names_nat_rule(const char* op) {
    const auto run = std::string_view(op) == "-D" ? iptables_clear : iptables_cmd;
    run("-t nat %s PRE_WHITELIST -m set --match-set %s dst -j ACCEPT", op, NAMES_SET);
}
void names_forward_rules(const char* op) {
    const auto run = std::string_view(op) == "-D" ? iptables_clear : iptables_cmd;
    run("%s FORW_WHITELIST -m set --match-set %s src -j ACCEPT", op, NAMES_SET);
    run("%s FORW_WHITELIST -m set --match-set %s dst -j ACCEPT", op, NAMES_SET);
}

}  // namespace

void IptablesBackend::prepare_walled_garden(unsigned name_timeout_s) {
    const std::string create = format_alloc("ipset -exist create %s hash:ip family inet timeout %u",
                                            NAMES_SET, name_timeout_s);
    if (run_command(create, true) != 0) {
        // An earlier run's set with another timeout: its rules go so that it
        // can be made anew; clients' next look-ups fill it again.
        names_nat_rule("-D");
        names_forward_rules("-D");
        run_command(std::string("ipset destroy ") + NAMES_SET);
        run_command(create);
    }
    if (chain_missing("iptables -t nat -L PRE_WHITELIST -nv"))
        iptables_cmd("-t nat -N PRE_WHITELIST");
    if (!output_contains("iptables -t nat -L PREROUTING -nv", "PRE_WHITELIST"))
        iptables_cmd("-t nat -I PREROUTING -j PRE_WHITELIST");
    if (!output_contains("iptables -t nat -L PRE_WHITELIST -nv", NAMES_SET)) names_nat_rule("-A");
    if (chain_missing("iptables -L FORW_WHITELIST -nv")) iptables_cmd("-N FORW_WHITELIST");
    if (!output_contains("iptables -L FORWARD -nv", "FORW_WHITELIST"))
        iptables_cmd("-I FORWARD -j FORW_WHITELIST");
    if (!output_contains("iptables -L FORW_WHITELIST -nv", NAMES_SET)) names_forward_rules("-A");
}

// dnsmasq's "/a.example/" covers a.example and every name under it.
std::string IptablesBackend::walled_garden_names_line(const std::vector<std::string>& names) const {
    if (names.empty()) return "";
    std::string line = "ipset=/";
    for (const std::string& name : names) line += name + "/";
    return line + NAMES_SET;
}

// A dotted quad holds only digits and dots, so it is safe in the command text.
// The address's earlier accepts go first, so that it holds one of each.
void IptablesBackend::add_to_walled_garden(const std::string& address) {
    remove_from_walled_garden(address);
    const char* a = address.c_str();
    iptables_cmd(
        "-t nat -I PRE_WHITELIST  -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -d %s -j "
        "ACCEPT",
        a);
    iptables_cmd("-I FORW_WHITELIST -s %s -j ACCEPT", a);
    iptables_cmd("-I FORW_WHITELIST -d %s -j ACCEPT", a);
}

// An address that has no accepts (a first addition, a removal of one never
// added) is no failure.
void IptablesBackend::remove_from_walled_garden(const std::string& address) {
    const char* a = address.c_str();
    iptables_clear(
        "-t nat -D PRE_WHITELIST -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -d %s -j "
        "ACCEPT",
        a);
    iptables_clear("-D FORW_WHITELIST -s %s -j ACCEPT", a);
    iptables_clear("-D FORW_WHITELIST -d %s -j ACCEPT", a);
}
