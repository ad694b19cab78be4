// What this access point does with the device events of its group: a client
// that logged in, moved, logged out or associated somewhere else, and the
// central controller's order to log a client out. The dispatchers call these
// with records that sctrl_parse_record accepted; the controller's server or
// uplink thread runs them. An event naming no client MAC (six hex pairs
// joined by "-", not all zero) changes nothing.
#pragma once

#include <string>

#include "controller/sctrl_record_codec.h"

// 050: the client logged in at another access point. A session it has here
// ends (without a logout broadcast: the group knows), and the slot of its
// address, when free, is logged in as held elsewhere with its rules in
// place, so that a roam here passes at once.
void sctrl_on_login(const SctrlRecord& record);

// 051: a session moves. With the hand-over flag, the access point the event
// names (by WAN IP) logs the client in at its current address with the
// remaining limits and starts accounting; the others ignore it. Without it,
// every receiver adopts the client as held elsewhere.
void sctrl_on_active(const SctrlRecord& record);

// 052: the client's session ended at another access point: its rules go and
// its slot here is held elsewhere.
void sctrl_on_logout(const SctrlRecord& record);

// 070: the client associated with the access point the event names. The one
// where it is active stops accounting, hands the session over (051) and
// holds it elsewhere.
void sctrl_on_appeared(const SctrlRecord& record);

// 084: the master passes an order meant for another access point on
// unchanged (text = the record without its zero byte); the target ends the
// client's session and tells the group.
void sctrl_on_remote_logout(const SctrlRecord& record, const std::string& text);

// Where the hand-over looks up a client's current address; tests point it
// at a table of their own.
void sctrl_set_arp_table_path(const std::string& path);
