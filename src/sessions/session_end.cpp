#include "sessions/session_end.h"

#include <memory>
#include <mutex>

#include "controller/sctrl_broadcast.h"
#include "core/daemon_state.h"
#include "firewall/client_rules.h"
#include "firewall/firewall_mutex.h"
#include "radius/daemon_client.h"
#include "sessions/session_backup.h"
#include "sessions/session_login.h"
#include "sessions/session_radius.h"
#include "sessions/session_table.h"

namespace {

bool send_stop(const Session& session, const StopBuilder& build_stop) {
    radius_client* client = radius_daemon_client();
    if (client == nullptr || !build_stop) return true;
    auto packet = std::make_unique<radius_packet>();
    if (build_stop(client, *packet, radius_daemon_nas(), session_radius_values(session)) != 0) {
        return false;
    }
    radius_send_request(client, *packet, nullptr);
    return true;
}

void remove_rules(const Session& s) {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    client_rules_remove(s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                        s.download_mark_removal, s.upload_mark_removal, 0);
}

// Another thread may have ended the session and a new login filled the slot
// since the copy was taken: that login stays.
void release_if_unchanged(Session* slot, const Session& ended) {
    SessionTableLock lock(session_table_mutex());
    if (slot->in_use == 1 && slot->accounting_session_id == ended.accounting_session_id) {
        session_release(slot);
    }
}

bool end(Session* slot, const StopBuilder& build_stop, bool announce) {
    std::optional<Session> session = session_copy(slot);
    if (!session || session->in_use != 1) return false;
    if (!send_stop(*session, build_stop)) return false;
    remove_rules(*session);
    if (announce && daemon_state().controller_active) sctrl_broadcast_logout(*session);
    release_if_unchanged(slot, *session);
    session_backup_update();
    return true;
}

}  // namespace

bool session_end(Session* slot, const StopBuilder& build_stop) {
    return end(slot, build_stop, true);
}

bool session_end_unannounced(Session* slot, const StopBuilder& build_stop) {
    return end(slot, build_stop, false);
}
