// "/linkloginonly": a client's credentials go to the RADIUS server; on
// Access-Accept the client gets its session, accounting and rules.
#pragma once

#include <chrono>

#include "portal/portal_request.h"

// How long a login waits for its reply before it answers "Radius Timeout".
inline constexpr std::chrono::milliseconds LOGIN_REPLY_LIMIT{8250};

void portal_login(PortalRequest& request);
