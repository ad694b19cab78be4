/*
 * Both logouts end the session through session_end, each with its own Stop builder. The client's
 * "/logout" then answers the logged-out page, and a Disconnect-Request finds the session by its
 * address as dotted text.
 */
#include "portal/logout.h"

#include <arpa/inet.h>

#include "core/arp_table.h"
#include "portal/captive.h"
#include "portal/portal_pages.h"
#include "radius/messages.h"
#include "sessions/session_end.h"
#include "sessions/session_table.h"

void portal_logout(PortalRequest& request, SlotId slot) {
    if (!session_end(slot, radius_build_acct_stop_logout)) return;
    std::optional<std::string> mac = arp_mac_of(request.client_ip);
    if (mac) request.answer(logged_out_response(portal_redirect_values(request, *mac, "")));
}

bool portal_disconnect_logout(radius_client*, in_addr_t address) {
    char text[INET_ADDRSTRLEN];
    in_addr value{address};
    // session_find_by_ip takes the address as text, the form request.client_ip has, so the binary
    // address is converted first.
    if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) return false;
    const std::optional<SlotId> slot = session_find_by_ip(text);
    return slot && session_end(*slot, radius_build_acct_stop_disconnect);
}
