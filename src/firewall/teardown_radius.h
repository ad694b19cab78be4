// The Accounting Stop (cause Admin-Reset) that UndoNAT sends for every
// session it ends, through the daemon's RADIUS client.
#pragma once

#include "radius/messages.h"
#include "sessions/session.h"

// What the Stop reports about one session: its id, user, MAC, address,
// time used and totals.
radius_session_values teardown_session_values(const Session& session);

// Sends the Stop through the daemon's client; nothing before it exists.
void teardown_accounting_stop(const Session& session);
