// The Accounting Stop (cause Admin-Reset) that UndoNAT sends for every
// session it ends, through the daemon's RADIUS client.
#pragma once

#include "radius/messages.h"
#include "sessions/session.h"

// What the Stop reports about one session: its id, user, MAC, address,
// time used and totals.
radius_session_values teardown_session_values(const Session& session);

// Makes UndoNAT send the Stop through this client (start-up calls it once the
// client exists). The client must outlive every later UndoNAT.
void undo_nat_use_radius(radius_client* client);
