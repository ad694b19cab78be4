// The 256-slot request queue. Entries form a list in order of (re)sending,
// which is also the order of their deadlines.
#include <cstring>

#include "core/log.h"
#include "radius/queue_internal.h"
#include "radius/radius.h"

// Keeps up to 256 outstanding requests in a fixed vector indexed by identifier, with the in-use
// entries chained through next and previous into one list from first to last. New and resent
// entries are appended with a deadline one interval after their send, which keeps the list in
// deadline order with the oldest at the head. The _locked functions expect queue_mutex held; their
// wrappers take it and pass any taken-out request to radius_deliver only after releasing it, since
// callbacks may re-enter the queue. The flag below is raised when a sender must evict to make
// room.
std::atomic<int> radius_queue_full{0};

namespace {

// Removes the slot in constant time, patching first or last when it was an end; clearing its links
// lets append_entry relink it at once.
void unlink_entry(radius_client* client, int slot) {
    radius_queue_entry& entry = client->queue[slot];
    if (entry.previous >= 0) {
        client->queue[entry.previous].next = entry.next;
    } else {
        client->first = entry.next;
    }
    if (entry.next >= 0) {
        client->queue[entry.next].previous = entry.previous;
    } else {
        client->last = entry.previous;
    }
    entry.next = entry.previous = -1;
}

void append_entry(radius_client* client, int slot) {
    radius_queue_entry& entry = client->queue[slot];
    entry.next = -1;
    entry.previous = client->last;
    if (client->last >= 0) {
        client->queue[client->last].next = slot;
    } else {
        client->first = slot;
    }
    client->last = slot;
}

bool in_use(const radius_client* client, int identifier) {
    return identifier >= 0 && identifier < RADIUS_QUEUE_SLOTS &&
           client->queue[identifier].state != 0;
}

void log_no_such_id(int identifier) {
    log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "No such id in radius queue: %d!",
                identifier);
}

// The first free identifier from the next slot on, or -1.
int free_slot(const radius_client* client) {
    // Searches round-robin with wrap-around: with next_slot 255 and slot 255 busy, step 1 tries
    // slot 0. Starting after the last identifier handed out makes identifiers be reused in turn
    // rather than the lowest free one at once.
    for (int step = 0; step < RADIUS_QUEUE_SLOTS; ++step) {
        const int slot = (client->next_slot + step) % RADIUS_QUEUE_SLOTS;
        if (client->queue[slot].state == 0) return slot;
    }
    return -1;
}

}  // namespace

// Server 1 selects the secondary address and any other value the primary; only Accounting-Requests
// use acct_port.
sockaddr_in radius_server_address(const radius_client& client, int server, int code) {
    const radius_servers servers = radius_servers_of(client);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = server == 1 ? servers.secondary : servers.primary;
    address.sin_port =
        htons(code == RADIUS_ACCOUNTING_REQUEST ? servers.acct_port : servers.auth_port);
    return address;
}

void radius_queue_in_locked(radius_client* client, radius_packet& packet, void* cookie,
                            radius_reply_callback on_reply, int* server,
                            radius_taken_request* evicted) {
    int slot = free_slot(client);
    // All 256 in use: the head, oldest by send order, is taken out into evicted so its identifier
    // goes to this request.
    if (slot < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "radius queue is full! id = %d",
                    int(client->next_slot));
        radius_queue_full = 1;
        slot = client->first;
        radius_queue_out_locked(client, slot, evicted);
    }
    // Written before the digests below, as they cover the header.
    packet.bytes[1] = static_cast<unsigned char>(slot);
    if (radius_code(packet) == RADIUS_ACCOUNTING_REQUEST) {
        // Both digests are taken over a zeroed authenticator.
        std::memset(radius_authenticator(packet), 0, RADIUS_AUTHENTICATOR_SIZE);
    }
    // Attribute 80 is filled before the accounting authenticator, whose digest over the packet
    // then includes its final value.
    radius_message_authenticator(*client, packet);
    if (radius_code(packet) == RADIUS_ACCOUNTING_REQUEST) {
        radius_accounting_authenticator(*client, packet);
    }
    radius_queue_entry& entry = client->queue[slot];
    // The queued copy holds the identifier and authenticators just written, as does the caller's
    // packet, which was changed in place.
    entry.packet = std::make_unique<radius_packet>(packet);
    entry.state = 1;
    entry.cookie = cookie;
    entry.on_reply = std::move(on_reply);
    entry.retransmissions = 0;
    entry.deadline = radius_clock::now() + RADIUS_RETRANSMIT_INTERVAL;
    entry.server = client->last_reply_server;
    append_entry(client, slot);
    // The uint8_t cast wraps 255 + 1 to 0, so the next search starts at slot 0.
    client->next_slot = static_cast<std::uint8_t>(slot + 1);
    *server = entry.server;
}

int radius_queue_in(radius_client* client, radius_packet& packet, void* cookie,
                    radius_reply_callback on_reply) {
    int server = 0;
    radius_taken_request evicted;
    {
        std::lock_guard<std::mutex> lock(client->queue_mutex);
        radius_queue_in_locked(client, packet, cookie, std::move(on_reply), &server, &evicted);
    }
    // An evicted request gets its null reply only now, outside the lock, since its callback may
    // call back into the queue; the result is 0 either way.
    if (evicted.packet) radius_deliver(client, nullptr, evicted);
    return 0;
}

int radius_queue_out_locked(radius_client* client, int identifier, radius_taken_request* out) {
    if (!in_use(client, identifier)) {
        log_no_such_id(identifier);
        return -1;
    }
    radius_queue_entry& entry = client->queue[identifier];
    out->packet = std::move(entry.packet);
    out->cookie = entry.cookie;
    out->on_reply = std::move(entry.on_reply);
    // A moved-from std::function is valid but unspecified, so it is cleared to leave no callback
    // in the free slot.
    entry.on_reply = nullptr;
    entry.state = 0;
    unlink_entry(client, identifier);
    return 0;
}

int radius_queue_out(radius_client* client, radius_packet* out, int identifier, void** cookie) {
    radius_taken_request taken;
    {
        std::lock_guard<std::mutex> lock(client->queue_mutex);
        // taken outlives the lock, so the dropped callback is destroyed after release without ever
        // being called.
        if (radius_queue_out_locked(client, identifier, &taken) != 0) return -1;
    }
    if (out != nullptr) *out = *taken.packet;
    if (cookie != nullptr) *cookie = taken.cookie;
    return 0;
}

int radius_queue_reschedule_locked(radius_client* client, int identifier,
                                   radius_clock::time_point now) {
    if (!in_use(client, identifier)) {
        log_no_such_id(identifier);
        return -1;
    }
    radius_queue_entry& entry = client->queue[identifier];
    // Moving to the tail keeps deadline order: with A due at 1.5 s and B at 2.0 s, A resent at 1.5
    // s gets 3.0 s and lands behind B.
    entry.retransmissions += 1;
    entry.deadline = now + RADIUS_RETRANSMIT_INTERVAL;
    unlink_entry(client, identifier);
    append_entry(client, identifier);
    return 0;
}

int radius_queue_reschedule(radius_client* client, int identifier) {
    std::lock_guard<std::mutex> lock(client->queue_mutex);
    return radius_queue_reschedule_locked(client, identifier, radius_clock::now());
}

int radius_timeout1(radius_client* client) {
    log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0, "radius_timeout1 called - start");
    radius_taken_request oldest;
    {
        std::lock_guard<std::mutex> lock(client->queue_mutex);
        if (client->first < 0) {
            log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                        "radius_timeout1 called - third case");
            return -1;
        }
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "radius_timeout1 called - second case");
        // Taken out under the lock but delivered after it, so the handler may queue or take out
        // requests itself.
        radius_queue_out_locked(client, client->first, &oldest);
    }
    return radius_deliver(client, nullptr, oldest);
}

int radius_accounting_outstanding(radius_client* client) {
    std::lock_guard<std::mutex> lock(client->queue_mutex);
    int outstanding = 0;
    for (int slot = client->first; slot >= 0; slot = client->queue[slot].next) {
        if (radius_code(*client->queue[slot].packet) == RADIUS_ACCOUNTING_REQUEST) ++outstanding;
    }
    return outstanding;
}

void radius_queue_full_alarm(radius_client*) {
    if (radius_queue_full != 1) return;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0, "Alarm called");
    radius_queue_full = 0;
}
