// The handlers the daemon registers with its RADIUS client, run on the
// RADIUS receive thread.
#pragma once

#include "radius/radius.h"

// Access-Accept and Access-Reject reach the login waiting under their
// identifier (a login's own request hands its reply to the login directly).
// Returns 1.
int access_reply_handler(radius_client* client, const radius_packet* reply,
                         const radius_packet& request, void* cookie);
// An Accounting-Response marks the server online, and shows it so at once
// (radius_status_answered). 1 for a reply, 0 for none.
int accounting_reply_handler(radius_client* client, const radius_packet* reply,
                             const radius_packet& request, void* cookie);

// Registers the access and accounting handlers, the Disconnect-Request
// handler and the logout it performs with the daemon's client.
void portal_radius_handlers_register(radius_client* client);
