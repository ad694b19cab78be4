// Device events this access point announces to the others of its group.
// Callers outside the controller call them only while it is active.
#pragma once

#include <string>

#include "sessions/session.h"

// A client logged in here: the peers place it in their tables.
void sctrl_broadcast_login(const Session& session);
// A session ended here: the peers forget it.
void sctrl_broadcast_logout(const Session& session);
// A station associated here ("AA-BB-CC-DD-EE-FF").
void sctrl_broadcast_appeared(const std::string& mac);
