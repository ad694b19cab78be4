// The table of client slots, in creation (address) order.
//
// Thread safety: slots are shared by the web workers, the maintenance thread,
// the FIFO reader and the controller. Every read or change of a slot's fields
// happens under session_table_mutex(); the operations below take it
// themselves, and a caller that reads fields of a returned slot or combines
// several operations holds a SessionTableLock. Keep copies (session_copy,
// session_active_copies) of what must outlive the lock. The lock is the
// innermost one: never take the firewall or any other mutex while holding it.
// Returned pointers stay valid for the life of the process.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sessions/session.h"

std::recursive_mutex& session_table_mutex();
using SessionTableLock = std::lock_guard<std::recursive_mutex>;

// Empties the table and the active session count (start-up only).
void session_table_clear();

// Appends a free slot with the given address and marks (kept twice: for
// rules and for their removal); creation times are now. Null for an address
// that is not a dotted quad.
Session* session_slot_new(const std::string& address, const std::string& download_mark,
                          const std::string& upload_mark, const std::string& download_mark_removal,
                          const std::string& upload_mark_removal);

// First slot whose address equals the text (never for "0.0.0.0"); null if none.
Session* session_find_by_ip(const std::string& address);
// First slot whose MAC equals the text; free slots match "00-00-00-00-00-00".
Session* session_find_by_mac(const std::string& mac);
// First slot with in use 0; null if none.
Session* session_find_unused();

// Calls visit for every slot in table order, under the table lock.
void session_for_each(const std::function<void(Session&)>& visit);

// Copies taken under the lock.
std::optional<Session> session_copy(const Session* session);
std::vector<Session> session_active_copies();

size_t session_table_size();

// Active session count, set by each accounting pass and read by the status API.
int session_active_count();
void session_set_active_count(int count);
void session_lower_active_count();
