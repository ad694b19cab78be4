// A lease that gives the address of a session active here to another MAC.
// DHCP is unauthenticated: a forged release of the client's lease and a
// request for its address in another MAC's name would end the session (a
// Stop, a logout broadcast to the group) while its client is still there.
// So the session's rules go at once (the address is not surely the
// client's while the conflict is open), and the kernel asks the session's
// MAC, by ARP requests to it alone, whether it still holds the address
// (neighbour_probe.h):
// - it does not answer: the session ends with its Stop (Lost-Carrier) and,
//   while the controller is active, the logout broadcast;
// - it answers: the lease is not believed, the session's rules come back
//   (they bind its MAC: the other device gets nothing of them) and it goes on;
// - nothing is known within LEASE_CONFLICT_MS (the kernel could not be
//   asked, or something else kept speaking for the address): as it
//   answers. Such a session still ends by idle time, by its own logout, or
//   by a login of the address's new device.
// Runs on the FIFO reader's thread; times are milliseconds of a monotonic
// clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sessions/session.h"
#include "sessions/session_table.h"

inline constexpr int64_t LEASE_CONFLICT_MS = 8000;
// How often the kernel's answer is looked at while the conflict is open.
inline constexpr int64_t LEASE_CONFLICT_CHECK_MS = 250;

// held: the slot's session when the lease came; new_mac: the lease's MAC.
// Nothing when a conflict of that session is open already.
void lease_conflict_begin(SlotId slot, const Session& held, const std::string& new_mac,
                          int64_t now_ms);
// Settles every open conflict whose answer is known or whose time is up.
void lease_conflict_check(int64_t now_ms);
// Whether a conflict of the slot's session is open: its rules are away on
// purpose.
bool lease_conflict_open(SlotId slot, const std::optional<std::string>& accounting_id);
// No conflicts (tests).
void lease_conflict_clear();
