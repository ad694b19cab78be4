#include <algorithm>
#include <mutex>
#include <vector>

#include "core/daemon_state.h"
#include "core/deployment.h"
#include "core/guarded.h"
#include "firewall/captive_chains.h"
#include "firewall/captive_plan.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"
#include "sessions/session_backup.h"
#include "sessions/session_login.h"
#include "sessions/session_table.h"

namespace {

Guarded<TeardownHooks>& installed_hooks() {
    static Guarded<TeardownHooks> hooks;
    return hooks;
}

// The rules of the session copied from the slot, unless the slot went to
// another login meanwhile: that one's rules stay.
void remove_client_rules(SlotId slot, const Session& s) {
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    if (!session_holds(slot, s.accounting_session_id)) return;
    client_rules_remove(s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                        s.download_mark, s.upload_mark, 0);
}

void end_active_sessions() {
    std::vector<SlotId> active;
    session_for_each([&](SlotId slot, Session& s) {
        if (session_active(s)) active.push_back(slot);
    });
    const TeardownHooks hooks = installed_hooks().get();
    for (SlotId slot : active) {
        std::optional<Session> copy = session_copy(slot);
        if (!copy || !session_active(*copy)) continue;
        if (hooks.accounting_stop) hooks.accounting_stop(*copy);
        remove_client_rules(slot, *copy);
        if (daemon_state().controller_active && hooks.broadcast_logout)
            hooks.broadcast_logout(*copy);
        if (session_reset_if_holds(slot, copy->accounting_session_id)) session_lower_active_count();
    }
    session_backup_update();
}

// The cloud addresses whitelisted at start-up stay, even when the plan
// named one of them too.
CaptivePlan without_cloud_addresses(CaptivePlan plan) {
    const auto& cloud = deployment().always_whitelisted;
    for (std::vector<std::string>* addresses :
         {&plan.garden_base, &plan.device_addresses, &plan.garden_addresses}) {
        std::erase_if(*addresses, [&](const std::string& address) {
            return std::find(cloud.begin(), cloud.end(), address) != cloud.end();
        });
    }
    return plan;
}

}  // namespace

void install_teardown_hooks(TeardownHooks hooks) { installed_hooks().set(hooks); }

void UndoNAT(LanAfterUndo lan, const std::string& walled_garden_path,
             const std::string& device_whitelist_path) {
    end_active_sessions();
    CaptivePlan plan;
    {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        // Without a DoNAT of this process (a reload), the inputs tell best.
        std::optional<CaptivePlan> installed = captive_plan_take_remembered();
        plan = installed ? *installed : captive_plan(walled_garden_path, device_whitelist_path);
        firewall_backend().remove_captive(without_cloud_addresses(plan), lan);
    }
    // Device whitelist mutex before firewall mutex: the MACs go afterwards.
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    for (const std::string& mac : plan.device_macs) {
        while (DeviceWhitelistEntry* entry = device_whitelist_find(mac)) {
            device_whitelist_remove(entry);
        }
    }
}
