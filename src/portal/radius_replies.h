// The handlers the daemon registers with its RADIUS client, run on the
// RADIUS receive thread, and the server status they keep.
#pragma once

#include <string>

#include "radius/radius.h"

// Access-Accept and Access-Reject reach the login waiting under their
// identifier (a login's own request hands its reply to the login directly).
// Returns 1.
int access_reply_handler(radius_client* client, const radius_packet* reply,
                         const radius_packet& request, void* cookie);
// An Accounting-Response marks the server online, and shows it so at once.
// 1 for a reply, 0 for none.
int accounting_reply_handler(radius_client* client, const radius_packet* reply,
                             const radius_packet& request, void* cookie);

// The status the admin page shows: "Online" from an Accounting-Response on,
// "Offline" at the start and after a status cycle ended with the online flag
// cleared (the cycle's probe went unanswered).
std::string radius_status_text();
bool radius_online();
// Forget the answer; the next Accounting-Response marks the server online again.
void radius_online_clear();
// End of a status cycle: the status shown takes the online flag.
void radius_status_refresh();

// Registers the access and accounting handlers, the Disconnect-Request
// handler and the logout it performs with the daemon's client.
void portal_radius_handlers_register(radius_client* client);
