// The table of client slots, in creation (address) order.
//
// Thread safety: slots are shared by the web workers, the maintenance thread,
// the FIFO reader and the controller. The table keeps them behind one plain
// mutex of its own and hands out no reference that outlives it: queries
// answer with copies, and a change runs the caller's function on the slot
// under the lock (session_update, session_locked). A slot is named by its
// SlotId, valid for the life of the table. The lock is the innermost one:
// functions run under it take no other mutex and call no other session
// function (they get the table as SessionSlots instead).
//
// Memory: a slot is its address number until a client first uses it; its
// texts (the address, the marks) are derived from that number and its place
// when it is read. Only slots that have held a client keep a Session.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sessions/session.h"

// Slot n has the download mark 10 + n (its HTB class) and the upload mark
// 17000 + n, both written "%#x".
inline constexpr int FIRST_DOWNLOAD_MARK = 10;
inline constexpr int FIRST_UPLOAD_MARK = 17000;

struct SlotId {
    uint32_t index = 0;
    friend auto operator<=>(SlotId, SlotId) = default;
};

// The table as a function run under its lock sees it. References that at()
// returns are valid only within that function.
class SessionSlots {
  public:
    // First slot whose address equals the text (never for "0.0.0.0").
    std::optional<SlotId> find_by_ip(const std::string& address) const;
    // First slot whose MAC equals the text; free slots match "00-00-00-00-00-00".
    std::optional<SlotId> find_by_mac(const std::string& mac) const;
    // First slot with in use 0.
    std::optional<SlotId> find_unused() const;
    Session copy(SlotId slot) const;
    // The slot, to read or change in place.
    Session& at(SlotId slot);
    // Every slot that has held a client, in table order. Slots never used
    // are free (in use 0, no rules), so walks that act on sessions skip them.
    void for_each_used(const std::function<void(SlotId, Session&)>& visit);
};

// Runs work with the table under its lock.
void session_locked(const std::function<void(SessionSlots&)>& work);

// Empties the table and the active session count (start-up only).
void session_table_clear();

// Appends a free slot with the given address; creation times are now.
// Nothing for an address that is not a dotted quad.
std::optional<SlotId> session_slot_new(const std::string& address);

std::optional<SlotId> session_find_by_ip(const std::string& address);
std::optional<SlotId> session_find_by_mac(const std::string& mac);
std::optional<SlotId> session_find_unused();

// A copy of the slot; nothing for no slot.
std::optional<Session> session_copy(std::optional<SlotId> slot);
// Changes the slot under the lock.
void session_update(SlotId slot, const std::function<void(Session&)>& change);
// Calls visit for every slot that has held a client, in table order, under
// the lock.
void session_for_each(const std::function<void(SlotId, Session&)>& visit);
std::vector<Session> session_active_copies();

size_t session_table_size();

// Active session count, set by each accounting pass and read by the status API.
int session_active_count();
void session_set_active_count(int count);
void session_lower_active_count();
