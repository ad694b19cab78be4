// The operator's throttle of one logged-in client: its class and police
// filter move to 512kbit both ways, and back to the session's own rates on
// release. The session's rate texts do not change, and no other client's
// shaping is touched: a throttle lasts until it is released or the session
// ends. The caller holds the firewall mutex.
#pragma once

#include "sessions/session.h"

inline constexpr const char* THROTTLE_RATE = "512kbit";

void client_rules_throttle(const Session& session);
void client_rules_release_throttle(const Session& session);
