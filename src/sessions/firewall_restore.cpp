#include "sessions/firewall_restore.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"
#include "firewall/firewall_rebuild.h"
#include "sessions/lease_conflict.h"
#include "sessions/session_login.h"
#include "sessions/session_table.h"

namespace {

using Held = std::pair<SlotId, std::optional<std::string>>;

std::vector<Held> active_sessions() {
    std::vector<Held> active;
    session_for_each([&](SlotId slot, Session& s) {
        if (session_active(s)) active.emplace_back(slot, s.accounting_session_id);
    });
    return active;
}

// The session's totals become the bases its new counters add to; none
// when it ended meanwhile.
std::optional<Session> counted_from_here(const Held& held) {
    std::optional<Session> session;
    session_update(held.first, [&](Session& s) {
        if (!session_active(s) || s.accounting_session_id != held.second) return;
        s.download_base = s.download_total;
        s.upload_base = s.upload_total;
        s.download_counter_unread = false;
        s.upload_counter_unread = false;
        session = s;
    });
    return session;
}

}  // namespace

// Both mutexes are held across the check and the rebuild: a login places
// its rules either before (they go with the table and come back here, its
// slot being active already) or after (into the new table).
bool firewall_restore_when_lost(unsigned name_timeout_s) {
    std::lock_guard<std::mutex> devices(device_whitelist_mutex());
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    if (!firewall_backend().installation_lost()) return false;
    firewall_rebuild_without_clients(name_timeout_s);
    int clients = 0;
    for (const Held& held : active_sessions()) {
        if (lease_conflict_open(held.first, held.second)) continue;
        const std::optional<Session> s = counted_from_here(held);
        if (!s) continue;
        client_rules_add(s->address, s->mac, s->download_rate.value_or(""),
                         s->upload_rate.value_or(""), s->download_mark, s->upload_mark, 0);
        clients++;
    }
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                "The router's firewall was flushed, hotspotd's table with it: made anew with %d "
                "logged-in clients",
                clients);
    return true;
}
