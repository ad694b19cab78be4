// What the accounting messages report about a session.
#pragma once

#include "radius/messages.h"
#include "sessions/session.h"

// Its accounting id, user, MAC, address, time used and totals.
radius_session_values session_radius_values(const Session& session);
