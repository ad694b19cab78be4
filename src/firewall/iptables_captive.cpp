#include <optional>
#include <string>

#include "core/runners.h"
#include "core/shell_readers.h"
#include "core/uci.h"
#include "firewall/captive_rows.h"
#include "firewall/client_sets.h"
#include "firewall/client_shaping.h"
#include "firewall/iptables_backend.h"
#include "firewall/iptables_ipv6.h"
#include "firewall/tool_batches.h"

namespace {

void install_pre_hsinit(const CaptivePlan& plan) {
    iptables_cmd("-t nat -N PRE_HSINIT");
    iptables_cmd("-t nat -A PREROUTING -j PRE_HSINIT");
    pre_hsinit_accepts("-A", plan, true);
    disconnect_request_accepts(true, plan);
    pre_hsinit("-A", "-p 6 --dport 1:79 -j REDIRECT --to-ports 84");
    pre_hsinit("-A", "-p 6 --dport 80 -j REDIRECT --to-port 8081");
    pre_hsinit_https("-A", plan);
    pre_hsinit_port_ranges("-A");
}

void install_pre_logoff(const CaptivePlan& plan) {
    iptables_cmd("-t nat -N PRE_LOGOFF");
    iptables_cmd("-t nat -I PREROUTING -j PRE_LOGOFF");
    iptables_cmd(
        "-t nat -I PRE_LOGOFF  -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -p 6 --dport "
        "80 --dst 1.0.0.0 -j REDIRECT --to-port 8081");
    if (plan.large_memory) {
        iptables_cmd(
            "-t nat -I PRE_LOGOFF   -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -p 6 "
            "--dport 443 --dst 1.0.0.0 -j REDIRECT --to-port 8082");
        // The portal's https address (its API, the user portal page) also for
        // logged-in clients, whose accepts in PRE_HSDEV come before
        // PRE_HSINIT's redirections. The chain's flush removes it.
        iptables_cmd(
            "-t nat -I PRE_LOGOFF -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -p 6 "
            "--dport 443 --dst 10.200.0.1 -j REDIRECT --to-port 8082");
    }
}

void install_forw_hsinit(const CaptivePlan& plan) {
    iptables_cmd("-P FORWARD DROP");
    iptables_cmd("-N FORW_HSINIT");
    iptables_cmd("-I FORWARD -j FORW_HSINIT");
    iptables_cmd("-I FORW_HSINIT -m conntrack --ctstate NEW -j ACCEPT");
    forw_hsinit_rows("-I", plan, false);
    router_forward_rules("-D", plan);
}

// The client sets' rules: whitelisted devices and logged-in clients pass,
// each counted once (the accepts leave the counters alone).
const char* const SET_RULES[] = {
    "-t nat -A PRE_HSDEV -m set --match-set HS_DEVICES src -j ACCEPT",
    "-t nat -A PRE_HSDEV -m set --match-set HS_UP src,src ! --update-counters -j ACCEPT",
    "-t nat -A POST_HSDEV -m set --match-set HS_DEVICES dst -j ACCEPT",
    "-t nat -A POST_HSDEV -m set --match-set HS_DOWN dst ! --update-counters -j ACCEPT",
    "-A FORW_HSDEV -m set --match-set HS_DEVICES src -j ACCEPT",
    "-A FORW_HSDEV -m set --match-set HS_DEVICES dst -j ACCEPT",
    "-A FORW_HSDEV -m set --match-set HS_UP src,src ! --update-counters -j ACCEPT",
    "-A FORW_HSDEV -m set --match-set HS_DOWN dst ! --update-counters -j ACCEPT",
};
// Where the MARK rules counted: the upload as it comes in, the download as
// it leaves, where it also gets its class. op "-I" or "-D".
void counting_rules(const char* op) {
    iptables_cmd("-t mangle %s PREROUTING -m set --match-set HS_UP src,src", op);
    iptables_cmd("-t mangle %s POSTROUTING -j SET --map-set HS_DOWN dst --map-prio", op);
}

void install_per_client_chains(const CaptivePlan& plan) {
    ipset_restore(client_sets_creation(plan.lan_class));
    iptables_cmd("-t nat -N PRE_HSDEV");
    iptables_cmd("-t nat -I PREROUTING 4 -j PRE_HSDEV");
    iptables_cmd("-t nat -N POST_HSDEV");
    iptables_cmd("-t nat -I POSTROUTING -j POST_HSDEV");
    iptables_cmd("-N FORW_HSDEV");
    iptables_cmd("-I FORWARD -j FORW_HSDEV");
    for (const char* rule : SET_RULES) iptables_cmd("%s", rule);
    counting_rules("-I");
}

// Guest network i is 192.168.5(5+i).0/24 on the i-th wireless interface's
// "-1" device. Open networks reach only their gateway without a login.
void install_guest_networks(const CaptivePlan& plan) {
    std::optional<std::string> encryption = uci_get("wireless.guest0.encryption");
    bool open = encryption && *encryption == "none";
    int digit = 5;
    for (const std::string& interface : plan.wireless_interfaces) {
        const char* i = interface.c_str();
        if (open) {
            iptables_cmd(
                "-t nat -I PRE_HSDEV -s 192.168.5%d.0/24 -i %s-%s -d 192.168.5%d.1 -j ACCEPT",
                digit, i, "1", digit);
            iptables_cmd(
                "-t nat -I POST_HSDEV -d 192.168.5%d.0/24 -o %s-%s -s 192.168.5%d.1 -j ACCEPT",
                digit, i, "1", digit);
            iptables_cmd("-I FORW_HSDEV -s 192.168.5%d.0/24 -i %s-%s -d 192.168.5%d.1 -j ACCEPT",
                         digit, i, "1", digit);
            iptables_cmd("-I FORW_HSDEV -d 192.168.5%d.0/24 -o %s-%s -s 192.168.5%d.1 -j ACCEPT",
                         digit, i, "1", digit);
        } else {
            iptables_cmd("-t nat -I PRE_HSDEV -s 192.168.5%d.0/24 -i %s-%s -j ACCEPT", digit, i,
                         "1");
            iptables_cmd("-t nat -I POST_HSDEV -d 192.168.5%d.0/24 -o %s-%s -j ACCEPT", digit, i,
                         "1");
            iptables_cmd("-I FORW_HSDEV -s 192.168.5%d.0/24 -i %s-%s -j ACCEPT", digit, i, "1");
            iptables_cmd("-I FORW_HSDEV -d 192.168.5%d.0/24 -o %s-%s -j ACCEPT", digit, i, "1");
        }
        ++digit;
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

void remove_per_client_chains() {
    iptables_cmd("-t nat -D PREROUTING -j PRE_HSDEV");
    iptables_cmd("-t nat --flush PRE_HSDEV");
    iptables_cmd("-t nat -X PRE_HSDEV");
    iptables_cmd("-t nat -D POSTROUTING -j POST_HSDEV");
    iptables_cmd("-t nat --flush POST_HSDEV");
    iptables_cmd("-t nat -X POST_HSDEV");
    iptables_cmd("-D FORWARD -j FORW_HSDEV");
    iptables_cmd("--flush FORW_HSDEV");
    iptables_cmd("-X FORW_HSDEV");
    counting_rules("-D");
    // Each on its own, so that one still in use keeps none of the others.
    for (const std::string& set : client_sets()) run_command("ipset destroy " + set);
}

void remove_pre_hsinit_and_logoff(const CaptivePlan& plan) {
    pre_hsinit_accepts("-D", plan, plan.dns_web_filtering != 1);
    disconnect_request_accepts(false, plan);
    // The chain holds 1:79, not these two ranges; flushing it below removes
    // the real rule. Issued to keep the teardown sequence as it always was.
    pre_hsinit("-D", "-p 6 --dport 1:21 -j REDIRECT --to-ports 84");
    pre_hsinit("-D", "-p 6 --dport 23:79 -j REDIRECT --to-ports 84");
    pre_hsinit("-D", "-p 6 --dport 80 -j REDIRECT --to-port 8081");
    pre_hsinit_https("-D", plan);
    pre_hsinit_port_ranges("-D");
    iptables_cmd(
        "-t nat -D PRE_LOGOFF -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -p 6 --dport "
        "80 --dst 1.0.0.0 -j REDIRECT --to-port 8081");
    iptables_cmd("-t nat -D PREROUTING -j PRE_HSINIT");
    iptables_cmd("-t nat --flush PRE_HSINIT");
    iptables_cmd("-t nat -X PRE_HSINIT");
    if (plan.large_memory) {
        iptables_cmd(
            "-t nat -D PRE_LOGOFF -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -p 6 "
            "--dport 443 --dst 1.0.0.0 -j REDIRECT --to-port 8082");
    }
    iptables_cmd("-t nat -D PREROUTING -j PRE_LOGOFF");
    iptables_cmd("-t nat --flush PRE_LOGOFF");
    iptables_cmd("-t nat -X PRE_LOGOFF");
}

void remove_forw_hsinit(const CaptivePlan& plan) {
    iptables_cmd("-P FORWARD ACCEPT");
    iptables_cmd("-D FORW_HSINIT -m conntrack --ctstate NEW -j ACCEPT");
    forw_hsinit_rows("-D", plan, true);
    iptables_cmd("-D FORWARD -j FORW_HSINIT");
    iptables_cmd("--flush FORW_HSINIT");
    iptables_cmd("-X FORW_HSINIT");
    router_forward_rules("-A", plan);
}

}  // namespace

void IptablesBackend::install_captive(const CaptivePlan& plan) {
    install_pre_hsinit(plan);
    install_pre_logoff(plan);
    install_forw_hsinit(plan);
    install_per_client_chains(plan);
    ipv6_forwarding_close(plan);
    install_guest_networks(plan);
    install_shaping_roots(plan);
    for (const std::string& address : plan.garden_base) add_to_walled_garden(address);
    for (const std::string& address : plan.device_addresses) accept_device(address);
    for (const std::string& address : plan.garden_addresses) add_to_walled_garden(address);
    // The sets may hold an earlier run's elements: from here on each is known.
    learn_clients();
}

void IptablesBackend::remove_captive(const CaptivePlan& plan) {
    ipv6_forwarding_open();
    remove_per_client_chains();
    known_.reset();
    device_accepts_.clear();
    remove_pre_hsinit_and_logoff(plan);
    remove_forw_hsinit(plan);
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
// earlier layout without the sets is not taken over.
bool IptablesBackend::captive_installed() {
    return output_contains("iptables -t nat -L PRE_LOGOFF -nv", "1.0.0.0") &&
           output_contains(std::string("ipset -n list ") + UPLOAD_SET, UPLOAD_SET);
}
