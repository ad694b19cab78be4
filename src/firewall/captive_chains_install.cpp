#include <mutex>

#include "core/log.h"
#include "core/runners.h"
#include "core/uci.h"
#include "firewall/captive_chains.h"
#include "firewall/captive_plan.h"
#include "firewall/captive_rows.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_mutex.h"
#include "firewall/whitelist_host.h"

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

void install_per_client_chains() {
    iptables_cmd("-t nat -N PRE_HSDEV");
    iptables_cmd("-t nat -I PREROUTING 4 -j PRE_HSDEV");
    iptables_cmd("-t nat -N POST_HSDEV");
    iptables_cmd("-t nat -I POSTROUTING -j POST_HSDEV");
    iptables_cmd("-N FORW_HSDEV");
    iptables_cmd("-I FORWARD -j FORW_HSDEV");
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
}

}  // namespace

void DoNAT(const std::string& walled_garden_path, const std::string& device_whitelist_path) {
    CaptivePlan plan;
    {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        plan = captive_plan(walled_garden_path, device_whitelist_path);
        install_pre_hsinit(plan);
        install_pre_logoff(plan);
        install_forw_hsinit(plan);
        install_per_client_chains();
        install_guest_networks(plan);
        install_shaping_roots(plan);
        for (const std::string& address : plan.garden_base) whitelist_host(WHITELIST_ADD, address);
        for (const std::string& address : plan.device_addresses)
            client_rules_add(address, "", "", "", "", "", 1);
        for (const std::string& address : plan.garden_addresses)
            whitelist_host(WHITELIST_ADD, address);
        captive_plan_remember(plan);
    }
    // The device whitelist mutex is always taken before the firewall mutex,
    // so the MAC entries are added once the firewall work is done.
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    for (const std::string& mac : plan.device_macs) {
        device_whitelist_add(mac, "");
        log_message(LOG_LEVEL_INFO, LOG_TAG_PROGRESS, 0, 0, "ADDED MAC '%s' IN WHITELIST",
                    mac.c_str());
    }
}
