// Filling and freeing slots. Each operation takes the table lock itself;
// the _locked forms run within session_locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sessions/session.h"
#include "sessions/session_table.h"

inline constexpr const char* NEAR_QUOTA_RATE = "512kbit";

// Fills the slot of `address` for a login: new accounting session id, totals
// and bases from the given totals, times from now, rate texts kept as
// "<n>kbit" whatever unit they came in (speed_limit for one that cannot be
// read, logged), rate values from them (both rates drop to "512kbit" when
// two seconds at full rate would reach the quota). Never overwrites another session: null when the
// address has no slot or its slot is in use, unless it only holds this MAC for a roam (its session
// elsewhere; see session_vacate to end what a slot holds).
std::optional<SlotId> session_login(const std::string& user_name, const std::string& address,
                                    const std::string& authorised_address, const std::string& mac,
                                    const std::string& download_rate,
                                    const std::string& upload_rate, uint64_t download_total,
                                    uint64_t upload_total, int32_t remaining_time,
                                    uint64_t data_quota, const std::string& device_type);
std::optional<SlotId> session_login_locked(SessionSlots& slots, const std::string& user_name,
                                           const std::string& address,
                                           const std::string& authorised_address,
                                           const std::string& mac, const std::string& download_rate,
                                           const std::string& upload_rate, uint64_t download_total,
                                           uint64_t upload_total, int32_t remaining_time,
                                           uint64_t data_quota, const std::string& device_type);

// Places a client that logged in at another access point: its own slot
// unless that is in use by another session, else the slot of its MAC under
// the same condition, else the first unused one. Not authorised here yet
// ("0.0.0.0"). Nothing when no slot is free.
std::optional<SlotId> session_adopt(const std::string& user_name, const std::string& address,
                                    const std::string& mac, const std::string& download_rate,
                                    const std::string& upload_rate, uint64_t download_total,
                                    uint64_t upload_total, int32_t remaining_time,
                                    uint64_t data_quota, const std::string& device_type);

// Returns the slot to the free state; counters, times and marks stay.
void session_reset(std::optional<SlotId> slot);
// Whether the slot still holds the session with this accounting id; a slot
// freed or taken by a new login since does not.
bool session_holds(std::optional<SlotId> slot, const std::optional<std::string>& accounting_id);
// session_reset, only while the slot holds that session. True when reset.
bool session_reset_if_holds(std::optional<SlotId> slot,
                            const std::optional<std::string>& accounting_id);

// Acct-Session-Id: "%e%m%y%H%M%S" of the UTC time and two random digits
// 20..99, other digits than the ids handed out before in the same second.
std::string session_accounting_id();
