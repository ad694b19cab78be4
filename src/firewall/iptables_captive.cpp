#include <optional>
#include <string>
#include <string_view>

#include "core/network_constants.h"
#include "core/runners.h"
#include "core/shell_readers.h"
#include "core/uci.h"
#include "core/wireless_names.h"
#include "firewall/captive_rows.h"
#include "firewall/clear_commands.h"
#include "firewall/client_sets.h"
#include "firewall/client_shaping.h"
#include "firewall/iptables_backend.h"
#include "firewall/iptables_ipv6.h"
#include "firewall/tool_batches.h"

namespace {

// The guest network of each wireless interface (network_constants.h) on
// its guest device. Open networks reach only their gateway without a login.
void install_guest_networks(const CaptivePlan& plan) {
    std::optional<std::string> encryption = uci_get("wireless.guest0.encryption");
    bool open = encryption && *encryption == "none";
    int octet = FIRST_GUEST_OCTET;
    for (const std::string& interface : plan.wireless_interfaces) {
        const std::string prefix = GUEST_PREFIX + std::to_string(octet++) + ".";
        const std::string device = guest_device(interface);
        const char* p = prefix.c_str();
        const char* d = device.c_str();
        if (open) {
            iptables_cmd("-t nat -I PRE_HSDEV -s %s0/24 -i %s -d %s1 -j ACCEPT", p, d, p);
            iptables_cmd("-t nat -I POST_HSDEV -d %s0/24 -o %s -s %s1 -j ACCEPT", p, d, p);
            iptables_cmd("-I FORW_HSDEV -s %s0/24 -i %s -d %s1 -j ACCEPT", p, d, p);
            iptables_cmd("-I FORW_HSDEV -d %s0/24 -o %s -s %s1 -j ACCEPT", p, d, p);
        } else {
            iptables_cmd("-t nat -I PRE_HSDEV -s %s0/24 -i %s -j ACCEPT", p, d);
            iptables_cmd("-t nat -I POST_HSDEV -d %s0/24 -o %s -j ACCEPT", p, d);
            iptables_cmd("-I FORW_HSDEV -s %s0/24 -i %s -j ACCEPT", p, d);
            iptables_cmd("-I FORW_HSDEV -d %s0/24 -o %s -j ACCEPT", p, d);
        }
    }
}

// What no accept may let through, first in FORW_HSDEV (itself first in
// FORWARD): a new connection from the WAN (a host that routes the LAN's
// addresses via the router) unless the router firewall port-forwarded it,
// and what comes from the LAN side with a source address that is not the
// device's network, so that no accept of a source alone (the walled
// garden's answers) lets a forged packet out.
void install_forwarding_refusals(const CaptivePlan& plan) {
    iptables_cmd("-I FORW_HSDEV -i %s ! -s %s/16 -j DROP", plan.lan_bridge.c_str(), LAN_NETWORK);
    int octet = FIRST_GUEST_OCTET;
    for (const std::string& interface : plan.wireless_interfaces) {
        const std::string network = GUEST_PREFIX + std::to_string(octet++) + ".0/24";
        iptables_cmd("-I FORW_HSDEV -i %s ! -s %s -j DROP", guest_device(interface).c_str(),
                     network.c_str());
    }
    iptables_cmd(
        "-I FORW_HSDEV -i %s -m conntrack --ctstate NEW -m conntrack ! --ctstate DNAT -j DROP",
        plan.wan_interface.c_str());
}

// The ingress and root HTB qdiscs on the LAN bridge and every wireless
// interface's guest device; op "add", or "del", which clears
// (clear_commands.h).
void shaping_roots(const char* op, const CaptivePlan& plan) {
    const auto run = std::string_view(op) == "del" ? tc_clear : tc_cmd;
    run("qdisc %s dev %s handle ffff: ingress", op, plan.lan_bridge.c_str());
    run("qdisc %s dev %s root handle 1: htb default 30", op, plan.lan_bridge.c_str());
    for (const std::string& interface : plan.wireless_interfaces) {
        const std::string device = guest_device(interface);
        run("qdisc %s dev %s handle ffff: ingress", op, device.c_str());
        run("qdisc %s dev %s root handle 1: htb default 30", op, device.c_str());
    }
}

void install_shaping_roots(const CaptivePlan& plan) {
    for (const char* module :
         {"cls_fw", "cls_u32", "sch_htb", "sch_sfq", "sch_ingress", "act_police"}) {
        run_command_wait(format_alloc("insmod %s > /dev/null 2>&1", module));
    }
    shaping_roots("add", plan);
    shaping_police_tables(plan);
}

}  // namespace

void IptablesBackend::install_captive(const CaptivePlan& plan) {
    captive_rows_install(CaptivePart::redirects, plan);
    captive_rows_install(CaptivePart::forwarding, plan);
    ipset_restore(client_sets_creation(plan.lan_class));
    captive_rows_install(CaptivePart::per_client, plan);
    ipv6_forwarding_close(plan);
    install_guest_networks(plan);
    install_forwarding_refusals(plan);
    install_shaping_roots(plan);
    for (const std::string& address : plan.garden_base) add_to_walled_garden(address);
    for (const std::string& address : plan.device_addresses) accept_device(address, "");
    for (const std::string& address : plan.garden_addresses) add_to_walled_garden(address);
    // The chains stand and decide from here on.
    open_lan_forwarding();
    // The sets may hold an earlier run's elements: from here on each is known.
    learn_clients();
}

void IptablesBackend::remove_captive(const CaptivePlan& plan, LanAfterUndo lan) {
    if (lan == LanAfterUndo::closed) close_lan_forwarding(lan_side_devices(plan));
    ipv6_forwarding_open();
    captive_rows_remove(CaptivePart::per_client, plan);
    // Each on its own, so that one still in use keeps none of the others.
    for (const std::string& set : client_sets()) command_clear("ipset destroy " + set);
    known_.reset();
    devices_.clear();
    captive_rows_remove(CaptivePart::redirects, plan);
    captive_rows_remove(CaptivePart::forwarding, plan);
    shaping_roots("del", plan);
    // The device addresses have accepts in the per-client chains, gone with
    // them; their walled-garden deletions are kept as they always were.
    for (const std::vector<std::string>* addresses :
         {&plan.garden_base, &plan.device_addresses, &plan.garden_addresses}) {
        for (const std::string& address : *addresses) remove_from_walled_garden(address);
    }
}

// With the logoff rule and the client sets, which come after it, the
// previous run's chains are complete and its clients keep their rules. An
// earlier layout without the sets (the devices' last) is not taken over.
// Where neither stands (a router at boot, one on nftables) the tools' "no
// such chain" or set is the answer, not an error to show.
bool IptablesBackend::captive_installed() {
    return output_contains(std::string("iptables -t nat -L PRE_LOGOFF -nv") + NO_ERROR_OUTPUT,
                           LOGOFF_ADDRESS) &&
           output_contains(std::string("ipset -n list ") + DEVICE_UPLOAD_SET + NO_ERROR_OUTPUT,
                           DEVICE_UPLOAD_SET);
}

// The legacy tables have no flush that takes the daemon's chains alone.
bool IptablesBackend::installation_lost() { return false; }
