// Device events this access point announces to the others of its group.
// Each is built as a record and handed to the group's links; when no link
// takes it, it is lost (nothing is queued). Callers outside the controller
// call them only while it is active. Any thread may call them.
#pragma once

#include <string>

#include "controller/sctrl_records.h"
#include "sessions/session.h"

// A client logged in here: the peers make its address ready for it.
void sctrl_broadcast_login(const Session& session);
// A session ended here: the peers forget it. Always logs the logout, also
// when nothing could be sent.
void sctrl_broadcast_logout(const Session& session);
// A station associated here ("AA-BB-CC-DD-EE-FF"), named with this access
// point's WAN IP so that the one holding its session can hand it over. Not
// sent while this access point knows no WAN IP of its own: no hand-over
// could find it.
void sctrl_broadcast_appeared(const std::string& mac);
// This access point gives up a client's session: the one named by the
// event's WAN IP takes it over with the remaining time and data it carries.
void sctrl_broadcast_active(const SctrlDeviceEvent& event);

// The values a login or logout record carries for a session: totals 0, its
// remaining time and data quota.
SctrlDeviceEvent sctrl_session_event(const Session& session);
