/*
 * Connects the RADIUS client's callbacks to the portal. Access replies are stored under their
 * identifier for the waiting login, and Accounting-Responses mark the server as answered.
 * Disconnect-Requests go to their handler together with the portal's logout.
 */
#include "portal/radius_replies.h"

#include "core/daemon_state.h"
#include "portal/logout.h"
#include "portal/pending_replies.h"
#include "radius/messages.h"

int access_reply_handler(radius_client*, const radius_packet* reply, const radius_packet&, void*) {
    // A null reply is dropped, and 1 is still returned.
    if (reply != nullptr) pending_reply_store_by_id(*reply);
    return 1;
}

int accounting_reply_handler(radius_client*, const radius_packet* reply, const radius_packet&,
                             void*) {
    if (reply == nullptr) return 0;
    // A reply of any other code still returns 1 but does not mark the server.
    if (radius_code(*reply) == RADIUS_ACCOUNTING_RESPONSE) radius_status_answered();
    return 1;
}

void portal_radius_handlers_register(radius_client* client) {
    radius_set_access_reply_handler(client, access_reply_handler);
    radius_set_accounting_reply_handler(client, accounting_reply_handler);
    radius_set_disconnect_logout(client, portal_disconnect_logout);
    radius_set_request_handler(client, disconnect_request_handler);
}
