// Logins waiting for the reply to their Access-Request. The web worker that
// sends a request adds its entry before the request leaves and removes it
// when done; the RADIUS receive thread stores the reply and wakes it at
// once. Every access holds the pending reply mutex.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "radius/messages.h"

struct PendingReply {
    int id = -1;  // RADIUS identifier of the Access-Request
    bool done = false;
    bool accepted = false;
    radius_accept_values values;  // of an Access-Accept
};

// Appends an entry for the identifier (creation order).
std::shared_ptr<PendingReply> pending_reply_add(int id);
void pending_reply_remove(const std::shared_ptr<PendingReply>& entry);

// Stores a reply in the first entry with this identifier and wakes its
// waiter; false when no login waits for it (it gave up, or never asked).
bool pending_reply_store(int id, bool accepted, const radius_accept_values& values);

// Waits until a reply is stored in the entry or the time is up; a copy of the
// entry once done, nullopt on time-out.
std::optional<PendingReply> pending_reply_wait(const std::shared_ptr<PendingReply>& entry,
                                               std::chrono::milliseconds limit);

size_t pending_reply_count();
