#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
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
#include "sessions/session_stop.h"
#include "sessions/session_table.h"

namespace {

Guarded<TeardownHooks>& installed_hooks() {
    static Guarded<TeardownHooks> hooks;
    return hooks;
}

using CountedBytes = std::map<std::string, uint64_t>;

CountedBytes by_address(const std::vector<ClientCounter>& counters) {
    CountedBytes bytes;
    for (const ClientCounter& c : counters) bytes[c.address] = c.bytes;
    return bytes;
}

std::optional<uint64_t> counted(const CountedBytes& bytes, const std::string& address) {
    const auto found = bytes.find(address);
    if (found == bytes.end()) return std::nullopt;
    return found->second;
}

// Every active session's slot is freed and its rules go in one hold of the
// firewall mutex, after one listing of every client's counters: the Stops
// count to the end, and their time runs to the teardown. A slot that went
// to another session meanwhile (a logout sends its own Stop; a login keeps
// its rules) is left alone. The sessions as their Stops report them.
std::vector<Session> release_active_sessions() {
    std::vector<std::pair<SlotId, Session>> active;
    session_for_each([&](SlotId slot, Session& s) {
        if (session_active(s)) active.emplace_back(slot, s);
    });
    std::vector<Session> ended;
    if (active.empty()) return ended;
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    const ClientCounters listed = firewall_backend().client_counters().value_or(ClientCounters{});
    const CountedBytes download = by_address(listed.download), upload = by_address(listed.upload);
    for (const auto& [slot, s] : active) {
        if (!session_reset_if_holds(slot, s.accounting_session_id)) continue;
        client_rules_remove(s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                            s.download_mark, s.upload_mark, 0);
        ended.push_back(
            session_at_stop(s, counted(download, s.address), counted(upload, s.address)));
    }
    return ended;
}

void end_active_sessions() {
    const std::vector<Session> ended = release_active_sessions();
    const TeardownHooks hooks = installed_hooks().get();
    for (const Session& s : ended) {
        if (hooks.accounting_stop) hooks.accounting_stop(s);
        if (daemon_state().controller_active && hooks.broadcast_logout) hooks.broadcast_logout(s);
        session_lower_active_count();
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
