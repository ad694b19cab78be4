#include "portal/own_session.h"

#include "core/arp_table.h"
#include "core/str_utils.h"
#include "sessions/session_table.h"

Session* portal_own_session(const PortalRequest& request) {
    Session* slot = session_find_by_ip(request.client_ip);
    const std::optional<Session> session = session_copy(slot);
    if (!session || !session_active(*session)) return nullptr;
    std::optional<std::string> mac = arp_mac_of(request.client_ip);
    if (!mac) return nullptr;
    to_upper(*mac);
    replace_char(*mac, ':', '-');
    return *mac == session->mac ? slot : nullptr;
}
