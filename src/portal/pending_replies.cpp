/*
 * Keeps one process-wide list of shared entries under a single mutex, with one condition variable
 * that every store and give-up signals. A login adds its entry, sets the identifier once its
 * request is queued, waits, and removes the entry. The receive thread fills an entry directly or
 * finds it by identifier. Shared ownership keeps an entry valid for a thread still holding it
 * after it has left the list.
 */
#include "portal/pending_replies.h"

#include <condition_variable>
#include <list>
#include <mutex>

namespace {

struct PendingList {
    std::mutex mutex;
    std::condition_variable stored;
    std::list<std::shared_ptr<PendingReply>> entries;
};

PendingList& pending() {
    static PendingList list;
    return list;
}

// With the mutex held.
bool fill(PendingReply& entry, const radius_packet& reply) {
    const int code = radius_code(reply);
    // Any other code leaves the entry not done, so its waiter keeps waiting.
    if (code != RADIUS_ACCESS_ACCEPT && code != RADIUS_ACCESS_REJECT) return false;
    entry.accepted = code == RADIUS_ACCESS_ACCEPT;
    if (entry.accepted) entry.values = radius_read_accept(reply);
    entry.done = true;
    return true;
}

}  // namespace

std::shared_ptr<PendingReply> pending_reply_add() {
    auto entry = std::make_shared<PendingReply>();
    std::lock_guard<std::mutex> lock(pending().mutex);
    pending().entries.push_back(entry);
    return entry;
}

void pending_reply_set_id(const std::shared_ptr<PendingReply>& entry, int id) {
    std::lock_guard<std::mutex> lock(pending().mutex);
    entry->id = id;
}

void pending_reply_remove(const std::shared_ptr<PendingReply>& entry) {
    std::lock_guard<std::mutex> lock(pending().mutex);
    pending().entries.remove(entry);
}

void pending_reply_store(const std::shared_ptr<PendingReply>& entry, const radius_packet& reply) {
    bool stored;
    {
        std::lock_guard<std::mutex> lock(pending().mutex);
        stored = fill(*entry, reply);
    }
    // Waking after the lock is released lets the woken waiter take the mutex at once.
    if (stored) pending().stored.notify_all();
}

bool pending_reply_store_by_id(const radius_packet& reply) {
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(pending().mutex);
        for (const auto& entry : pending().entries) {
            // An entry still at -1 matches no reply, since a RADIUS identifier is one byte (0 to
            // 255).
            if (entry->id == radius_identifier(reply)) {
                stored = fill(*entry, reply);
                break;
            }
        }
    }
    if (stored) pending().stored.notify_all();
    return stored;
}

void pending_reply_give_up(const std::shared_ptr<PendingReply>& entry) {
    {
        std::lock_guard<std::mutex> lock(pending().mutex);
        entry->given_up = true;
    }
    pending().stored.notify_all();
}

std::optional<PendingReply> pending_reply_wait(const std::shared_ptr<PendingReply>& entry,
                                               std::chrono::milliseconds limit) {
    PendingList& list = pending();
    std::unique_lock<std::mutex> lock(list.mutex);
    // The predicate covers a reply stored before the wait began and spurious wake-ups. A give-up
    // without a reply, or the time running out, falls through to nullopt.
    list.stored.wait_for(lock, limit, [&] { return entry->done || entry->given_up; });
    if (!entry->done) return std::nullopt;
    return *entry;
}

size_t pending_reply_count() {
    std::lock_guard<std::mutex> lock(pending().mutex);
    return pending().entries.size();
}
