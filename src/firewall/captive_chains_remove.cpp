#include <algorithm>
#include <mutex>
#include <vector>

#include "core/daemon_state.h"
#include "core/deployment.h"
#include "core/runners.h"
#include "firewall/captive_chains.h"
#include "firewall/captive_plan.h"
#include "firewall/captive_rows.h"
#include "firewall/client_rule_copies.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_mutex.h"
#include "firewall/teardown_radius.h"
#include "firewall/whitelist_host.h"
#include "sessions/session_backup.h"
#include "sessions/session_login.h"
#include "sessions/session_table.h"

namespace {

std::mutex steps_mutex;
TeardownStep accounting_stop_step = teardown_accounting_stop;
TeardownStep broadcast_logout_step;

TeardownStep copy_of(const TeardownStep& step) {
    std::lock_guard<std::mutex> lock(steps_mutex);
    return step;
}

// The rules of the session copied from the slot, unless the slot went to
// another login meanwhile: that one's rules stay.
void remove_client_rules(const Session* slot, const Session& s) {
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    if (!session_holds(slot, s.accounting_session_id)) return;
    client_rules_remove(s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                        s.download_mark_removal, s.upload_mark_removal, 0);
}

void end_active_sessions() {
    std::vector<Session*> active;
    session_for_each([&](Session& s) {
        if (session_active(s)) active.push_back(&s);
    });
    TeardownStep accounting_stop = copy_of(accounting_stop_step);
    TeardownStep broadcast_logout = copy_of(broadcast_logout_step);
    for (Session* slot : active) {
        std::optional<Session> copy = session_copy(slot);
        if (!copy || !session_active(*copy)) continue;
        if (accounting_stop) accounting_stop(*copy);
        remove_client_rules(slot, *copy);
        if (daemon_state().controller_active && broadcast_logout) broadcast_logout(*copy);
        if (session_reset_if_holds(slot, copy->accounting_session_id)) session_lower_active_count();
    }
    session_backup_update();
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

// The cloud addresses whitelisted at start-up stay, even when the plan
// named one of them too.
void remove_from_walled_garden(const std::string& address) {
    const auto& cloud = deployment().always_whitelisted;
    if (std::find(cloud.begin(), cloud.end(), address) != cloud.end()) return;
    whitelist_host(WHITELIST_REMOVE, address);
}

}  // namespace

void set_teardown_accounting_stop(TeardownStep step) {
    std::lock_guard<std::mutex> lock(steps_mutex);
    accounting_stop_step = step ? std::move(step) : TeardownStep(teardown_accounting_stop);
}

void set_teardown_broadcast_logout(TeardownStep step) {
    std::lock_guard<std::mutex> lock(steps_mutex);
    broadcast_logout_step = std::move(step);
}

void UndoNAT(const std::string& walled_garden_path, const std::string& device_whitelist_path) {
    end_active_sessions();
    CaptivePlan plan;
    {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        // Without a DoNAT of this process (a reload), the inputs tell best.
        std::optional<CaptivePlan> installed = captive_plan_take_remembered();
        plan = installed ? *installed : captive_plan(walled_garden_path, device_whitelist_path);
        remove_per_client_chains();
        rule_copies_forget_all();
        remove_pre_hsinit_and_logoff(plan);
        remove_forw_hsinit(plan);
        shaping_roots("del", plan);
        // The device addresses have accepts in the per-client chains, gone
        // with them; their walled-garden deletions are kept as they always were.
        for (const std::vector<std::string>* addresses :
             {&plan.garden_base, &plan.device_addresses, &plan.garden_addresses}) {
            for (const std::string& address : *addresses) remove_from_walled_garden(address);
        }
    }
    // Device whitelist mutex before firewall mutex: the MACs go afterwards.
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    for (const std::string& mac : plan.device_macs) {
        while (DeviceWhitelistEntry* entry = device_whitelist_find(mac)) {
            device_whitelist_remove(entry);
        }
    }
}
