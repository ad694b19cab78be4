// Whether a request comes from a client logged in on this access point.
#pragma once

#include "portal/portal_request.h"
#include "sessions/session.h"

// The slot of the request's address when its session is active here and
// was logged in from the MAC that the ARP table gives for that address;
// null otherwise. A session held elsewhere or only made ready for a roam is
// not logged in here, and neither is another device that took a logged-in
// client's address.
Session* portal_own_session(const PortalRequest& request);
