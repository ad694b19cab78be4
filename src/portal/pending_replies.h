// Logins waiting for the reply to their Access-Request. The web worker that
// sends a request adds its entry before the request leaves and removes it
// when done; the RADIUS receive thread stores the reply in it and wakes the
// worker at once. Every access holds the pending reply mutex.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "radius/messages.h"

struct PendingReply {
    int id = -1;  // RADIUS identifier of the Access-Request, once it is queued
    bool done = false;
    bool given_up = false;  // the RADIUS client gave the request up unanswered
    bool accepted = false;
    radius_accept_values values;  // of an Access-Accept
};

// Appends an entry (creation order) with no identifier yet.
std::shared_ptr<PendingReply> pending_reply_add();
void pending_reply_set_id(const std::shared_ptr<PendingReply>& entry, int id);
void pending_reply_remove(const std::shared_ptr<PendingReply>& entry);

// Stores an Access-Accept or Access-Reject in the entry and wakes its
// waiter; other codes change nothing.
void pending_reply_store(const std::shared_ptr<PendingReply>& entry, const radius_packet& reply);
// The same for the first entry with the reply's identifier; false when no
// login waits for it (it gave up, or never asked).
bool pending_reply_store_by_id(const radius_packet& reply);
// The RADIUS client gave the entry's request up: no reply will come, and
// its waiter wakes at once.
void pending_reply_give_up(const std::shared_ptr<PendingReply>& entry);

// Waits until a reply is stored in the entry, its request is given up or
// the time is up; a copy of the entry once a reply is stored, else nullopt.
std::optional<PendingReply> pending_reply_wait(const std::shared_ptr<PendingReply>& entry,
                                               std::chrono::milliseconds limit);

size_t pending_reply_count();
