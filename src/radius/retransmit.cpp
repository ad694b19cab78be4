// Retransmission on the stored deadlines: the same bytes (identifier and
// authenticator unchanged), so that a late answer to any copy still matches.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/log.h"
#include "radius/queue_internal.h"
#include "radius/radius.h"

namespace {

// The other server when one is configured; a resend never goes to 0.0.0.0.
int switched_server(const radius_client& client, int server) {
    // Picks the index of the other server, but keeps the current one when the other's address is
    // 0. For example, with server 0 and no secondary configured (secondary is 0), the result stays
    // 0.
    const int other = server == 0 ? 1 : 0;
    const radius_servers servers = radius_servers_of(client);
    const in_addr_t address = other == 1 ? servers.secondary : servers.primary;
    return address != 0 ? other : server;
}

void resend_locked(radius_client* client, int slot, radius_clock::time_point now) {
    radius_queue_entry& entry = client->queue[slot];
    // Only when an entry's count is exactly 2 does its destination move to the other server, if
    // one is configured.
    if (entry.retransmissions == 2) entry.server = switched_server(*client, entry.server);
    const sockaddr_in destination =
        radius_server_address(*client, entry.server, radius_code(*entry.packet));
    // A failed send is only logged. The entry is rescheduled below either way, so a later deadline
    // tries again.
    if (sendto(client->socket.get(), entry.packet->bytes, radius_length(*entry.packet), 0,
               reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "radius1 sendto() failed!");
    }
    radius_queue_reschedule_locked(client, slot, now);
}

}  // namespace

// Returns the earliest deadline left in the queue, or time_point::max() when the queue is empty.
radius_clock::time_point radius_retransmit_due(radius_client* client,
                                               radius_clock::time_point now) {
    std::vector<radius_taken_request> given_up;
    radius_clock::time_point next = radius_clock::time_point::max();
    {
        std::lock_guard<std::mutex> lock(client->queue_mutex);
        // Due slots are collected first, so the walk over the next links is finished before taking
        // an entry out or rescheduling it can change the list.
        std::vector<int> due;
        for (int slot = client->first; slot >= 0; slot = client->queue[slot].next) {
            if (client->queue[slot].deadline <= now) due.push_back(slot);
        }
        for (const int slot : due) {
            // An entry that has reached RADIUS_RETRANSMISSIONS is taken out of the queue and not
            // sent again.
            if (client->queue[slot].retransmissions >= RADIUS_RETRANSMISSIONS) {
                given_up.emplace_back();
                radius_queue_out_locked(client, slot, &given_up.back());
            } else {
                resend_locked(client, slot, now);
            }
        }
        // The next deadline is scanned after the resends, so rescheduled deadlines count and
        // removed entries do not.
        for (int slot = client->first; slot >= 0; slot = client->queue[slot].next) {
            next = std::min(next, client->queue[slot].deadline);
        }
    }
    // Given-up requests get a null answer once queue_mutex is released, so a callback may call
    // code that takes that lock without deadlocking.
    for (radius_taken_request& request : given_up) radius_deliver(client, nullptr, request);
    return next;
}
