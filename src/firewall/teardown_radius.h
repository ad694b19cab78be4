// The Accounting Stop (cause Admin-Reset) that UndoNAT sends for every
// session it ends, through the daemon's RADIUS client.
#pragma once

#include "sessions/session.h"

// Sends the Stop through the daemon's client; nothing before it exists.
void teardown_accounting_stop(const Session& session);
