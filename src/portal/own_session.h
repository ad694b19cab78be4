// Whether a request comes from a client logged in on this access point.
#pragma once

#include "portal/portal_request.h"
#include "sessions/session_table.h"

// The slot of the request's address when its session is active here and
// was logged in from the MAC that the ARP table gives for that address;
// nothing otherwise. A session held elsewhere or only made ready for a roam is
// not logged in here, and neither is another device that took a logged-in
// client's address.
std::optional<SlotId> portal_own_session(const PortalRequest& request);

// Whether the request comes from a client that associated here a moment ago
// while its session is held here for its roam: its rules are in place (or
// going in; this waits for them) and the hand-over is on its way. Such a
// client is not sent to the login page.
bool portal_roaming_in(const PortalRequest& request);
