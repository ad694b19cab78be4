// Ending a logged-in session, as every logout does: the Accounting Stop, the
// client's rules removed, the peers told, the slot released.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "radius/messages.h"
#include "sessions/session.h"
#include "sessions/session_table.h"

// Builds the Stop that says why the session ends (one of the radius_build_
// Stop functions); false when no packet could be made. An empty builder
// sends no Stop, for a session that is not accounted here.
using StopBuilder = std::function<bool(radius_client*, radius_packet&, const radius_nas&,
                                       const radius_session_values&)>;

// Releases the slot and removes the client's rules in one hold of the
// firewall mutex, sends the Stop through the daemon's RADIUS client and
// broadcasts the logout while the controller is active. The Stop counts to
// the end: the client's counters are read once more in that hold, right
// before its rules go, and its time runs to the Stop (session_stop.h). A
// Stop is sent only for a session active here: with a builder, a slot held
// elsewhere (or only made ready for a roam) is left alone. False when
// nothing was ended: the slot is not in use (or not active, with a
// builder), the Stop could not be built, or another thread ended the
// session first; only that thread sends its Stop.
bool session_end(SlotId slot, const StopBuilder& build_stop);

// The same without the logout broadcast: for a session that the group
// already knows has moved on (its client logged in at another access point).
bool session_end_unannounced(SlotId slot, const StopBuilder& build_stop);

// The rules of a session active here go for a while (its client's claim on
// the address is in doubt), its counters read first in the same hold and
// taken into its totals; rules put back later count from zero on. False
// when the slot no longer holds the session active.
bool session_suspend_rules(SlotId slot, const std::optional<std::string>& accounting_id);

// Removes the rules of a session held elsewhere (given up here, or made
// ready for a roam) while its slot still holds it and it is not active here;
// the slot stays held. False when the slot went on meanwhile (a hand-over
// or a new login keeps its rules).
bool session_drop_held_rules(SlotId slot, const std::optional<std::string>& accounting_id);
// A session active here until now that another access point took over
// (its slot already marked held elsewhere): its counters are read once
// more and its rules removed in one hold of the firewall mutex. The session
// as its Stop reports it, with its last traffic and time here; without
// that read when the slot went on meanwhile (its rules stay).
Session session_hand_over(SlotId slot, const Session& handed_over);

// Frees the slot for a login of the MAC: a session active here ends with a
// Stop, User-Request when it is the MAC's own earlier login (its new login
// is announced instead), Lost-Carrier, announced to the group, when it is
// another device's; a slot held for a roam just loses its rules here.
void session_vacate(SlotId slot, const std::string& mac);
// session_vacate for every other slot that the MAC's sessions hold here: a
// client has one session on an access point.
void session_vacate_others(const std::string& mac, SlotId kept);

// A login here of the MAC at the address (authorised there, totals 0): what
// the address's slot held ends first, then the slot is filled and the MAC's
// other sessions here end. Nothing when the address has no slot, or when
// another login took the slot meanwhile (or its Stop could not be built).
std::optional<SlotId> session_login_replacing(const std::string& user_name,
                                              const std::string& address, const std::string& mac,
                                              const std::string& download_rate,
                                              const std::string& upload_rate,
                                              int32_t remaining_time, uint64_t data_quota,
                                              const std::string& device_type);
