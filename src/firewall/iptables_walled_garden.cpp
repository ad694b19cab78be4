#include "core/runners.h"
#include "firewall/iptables_backend.h"

// A dotted quad holds only digits and dots, so it is safe in the command text.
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

void IptablesBackend::remove_from_walled_garden(const std::string& address) {
    const char* a = address.c_str();
    iptables_cmd(
        "-t nat -D PRE_WHITELIST -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -d %s -j "
        "ACCEPT",
        a);
    iptables_cmd("-D FORW_WHITELIST -s %s -j ACCEPT", a);
    iptables_cmd("-D FORW_WHITELIST -d %s -j ACCEPT", a);
}
