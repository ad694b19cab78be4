// Ending a logged-in session, as every logout does: the Accounting Stop, the
// client's rules removed, the peers told, the slot released.
#pragma once

#include <functional>

#include "radius/messages.h"
#include "sessions/session.h"

// Builds the Stop that says why the session ends (one of the radius_build_
// Stop functions); 0, or -1 when no packet could be made. An empty builder
// sends no Stop, for a session that is not accounted here.
using StopBuilder = std::function<int(radius_client*, radius_packet&, const radius_nas&,
                                      const radius_session_values&)>;

// Sends the Stop through the daemon's RADIUS client, removes the client's
// rules once under the firewall mutex, broadcasts the logout while the
// controller is active and releases the slot, unless it was logged in anew
// meanwhile. False when the slot is not in use or the Stop could not be
// built; nothing changed then.
bool session_end(Session* slot, const StopBuilder& build_stop);

// The same without the logout broadcast: for a session that the group
// already knows has moved on (its client logged in at another access point).
bool session_end_unannounced(Session* slot, const StopBuilder& build_stop);
