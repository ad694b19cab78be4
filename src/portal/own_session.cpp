/*
 * Both checks look the request's address up in the session table and work on a copy of its
 * session. They accept it only when the ARP table's MAC, brought to the sessions' upper-case dash
 * form, is the session's MAC. portal_roaming_in further needs a slot in use that is not active and
 * whose roam wait is running.
 */
#include "portal/own_session.h"

#include <mutex>

#include "core/arp_table.h"
#include "core/str_utils.h"
#include "firewall/firewall_mutex.h"
#include "sessions/roam_wait.h"
#include "sessions/session_table.h"

namespace {

// The client's MAC from the ARP table in the sessions' form.
std::optional<std::string> client_mac(const PortalRequest& request) {
    std::optional<std::string> mac = arp_mac_of(request.client_ip);
    if (!mac) return std::nullopt;
    to_upper(*mac);
    replace_char(*mac, ':', '-');
    return mac;
}

}  // namespace

std::optional<SlotId> portal_own_session(const PortalRequest& request) {
    const std::optional<SlotId> slot = session_find_by_ip(request.client_ip);
    const std::optional<Session> session = session_copy(slot);
    if (!session || !session_active(*session)) return std::nullopt;
    // An address with no ARP entry compares unequal to any session MAC, so it gets nothing.
    return client_mac(request) == session->mac ? slot : std::nullopt;
}

bool portal_roaming_in(const PortalRequest& request) {
    const std::optional<SlotId> slot = session_find_by_ip(request.client_ip);
    const std::optional<Session> session = session_copy(slot);
    if (!session || session->in_use != 1 || session_active(*session) ||
        !roam_wait_running(*slot, session->accounting_session_id) ||
        client_mac(request) != session->mac) {
        return false;
    }
    // The association's rules go in under the firewall mutex.
    std::lock_guard<std::mutex> lock(firewall_mutex());
    return true;
}
