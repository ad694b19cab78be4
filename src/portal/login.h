// "/linkloginonly": a client's credentials go to the RADIUS server; on
// Access-Accept the client gets its session, accounting and rules.
#pragma once

#include <chrono>

#include "portal/login_backoff.h"
#include "portal/portal_request.h"
#include "radius/radius.h"

// A login waits for its reply until the RADIUS client gives the request up
// (seven sends 1.5 s apart, the last one answerable for 1.5 s more), so a
// reply to any of its sends reaches it, and answers "Radius Timeout" then.
// This bound, a second longer, only guards against a lost give-up.
inline constexpr std::chrono::milliseconds LOGIN_REPLY_LIMIT =
    RADIUS_RETRANSMIT_INTERVAL * (RADIUS_RETRANSMISSIONS + 1) + std::chrono::seconds(1);

void portal_login(PortalRequest& request);

// Rejected logins, by client MAC and address.
LoginBackoff& portal_rejected_logins();
