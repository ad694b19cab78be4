// Logging a client out: by "/logout" from the client, or by the RADIUS
// server's Disconnect-Request.
#pragma once

#include <netinet/in.h>

#include "portal/portal_request.h"
#include "radius/radius.h"
#include "sessions/session_table.h"

// Ends the client's session (Stop with cause User-Request) and answers the
// logged-out page, whose link leads to the login page as the redirect
// would, or nothing when the client is not in the ARP table. When
// no Stop can be built the client stays logged in and gets no answer. The
// dispatch calls it only for the client's own session (portal_own_session).
void portal_logout(PortalRequest& request, SlotId slot);

// Ends the session logged in at the address (network byte order) with a
// Stop of cause Admin-Reset; false when none is active there (a session
// held elsewhere, or only ready for a roam, is not logged in here).
bool portal_disconnect_logout(radius_client* client, in_addr_t address);
