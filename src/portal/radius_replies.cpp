#include "portal/radius_replies.h"

#include <atomic>

#include "portal/logout.h"
#include "portal/pending_replies.h"
#include "radius/messages.h"

namespace {

std::atomic<bool> online{false};
// What the admin page shows: an Accounting-Response at once, and at the end
// of each status cycle what the online flag says by then.
std::atomic<bool> shown_online{false};

}  // namespace

int access_reply_handler(radius_client*, const radius_packet* reply, const radius_packet&, void*) {
    if (reply != nullptr) pending_reply_store_by_id(*reply);
    return 1;
}

int accounting_reply_handler(radius_client*, const radius_packet* reply, const radius_packet&,
                             void*) {
    if (reply == nullptr) return 0;
    if (radius_code(*reply) == RADIUS_ACCOUNTING_RESPONSE) {
        online = true;
        shown_online = true;
    }
    return 1;
}

std::string radius_status_text() { return shown_online ? "Online" : "Offline"; }

void radius_status_refresh() { shown_online = online.load(); }

bool radius_online() { return online; }

void radius_online_clear() { online = false; }

void portal_radius_handlers_register(radius_client* client) {
    radius_set_access_reply_handler(client, access_reply_handler);
    radius_set_accounting_reply_handler(client, accounting_reply_handler);
    radius_set_disconnect_logout(client, portal_disconnect_logout);
    radius_set_request_handler(client, disconnect_request_handler);
}
