// The 256-slot request queue. Entries form a list in order of (re)sending;
// the flush walks it from the head.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "radius/queue_internal.h"
#include "radius/radius.h"

std::atomic<int> radius_queue_full{0};

namespace {

constexpr long kRetransmitMicroseconds = 1500000;

timeval retransmit_deadline() {
    timeval now{};
    gettimeofday(&now, nullptr);
    long microseconds = now.tv_usec + kRetransmitMicroseconds;
    now.tv_sec += microseconds / 1000000;
    now.tv_usec = microseconds % 1000000;
    return now;
}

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

int reschedule_locked(radius_client* client, int identifier) {
    if (identifier < 0 || identifier >= RADIUS_QUEUE_SLOTS ||
        client->queue[identifier].state == 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "No such id in radius queue: %d!",
                    identifier);
        return -1;
    }
    radius_queue_entry& entry = client->queue[identifier];
    entry.retransmissions += 1;
    entry.deadline = retransmit_deadline();
    unlink_entry(client, identifier);
    append_entry(client, identifier);
    return 0;
}

}  // namespace

sockaddr_in radius_server_address(const radius_client& client, int server, int code) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = server == 1 ? client.secondary_server : client.primary_server;
    address.sin_port =
        htons(code == RADIUS_ACCOUNTING_REQUEST ? client.acct_port : client.auth_port);
    return address;
}

int radius_queue_in_locked(radius_client* client, radius_packet& packet, void* cookie,
                           int* server) {
    const int slot = client->next_slot;
    radius_queue_entry& entry = client->queue[slot];
    if (entry.state != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "radius queue is full! id = %d",
                    slot);
        radius_queue_full = 1;
        return -1;
    }
    packet.bytes[1] = static_cast<unsigned char>(slot);
    if (radius_code(packet) == RADIUS_ACCOUNTING_REQUEST) {
        // Both digests are taken over a zeroed authenticator.
        std::memset(radius_authenticator(packet), 0, RADIUS_AUTHENTICATOR_SIZE);
    }
    radius_message_authenticator(*client, packet);
    if (radius_code(packet) == RADIUS_ACCOUNTING_REQUEST) {
        radius_accounting_authenticator(*client, packet);
    }
    entry.packet = packet;
    entry.state = 1;
    entry.cookie = cookie;
    entry.retransmissions = 0;
    entry.deadline = retransmit_deadline();
    entry.server = client->last_reply_server;
    append_entry(client, slot);
    client->next_slot = static_cast<std::uint8_t>(slot + 1);
    *server = entry.server;
    return 0;
}

int radius_queue_in(radius_client* client, radius_packet& packet, void* cookie) {
    int server = 0;
    int result;
    {
        std::lock_guard<std::mutex> lock(client->queue_mutex);
        result = radius_queue_in_locked(client, packet, cookie, &server);
    }
    if (result != 0) radius_timeout1(client);
    return result;
}

int radius_queue_out_locked(radius_client* client, radius_packet* out, int identifier,
                            void** cookie) {
    if (identifier < 0 || identifier >= RADIUS_QUEUE_SLOTS ||
        client->queue[identifier].state == 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "No such id in radius queue: %d!",
                    identifier);
        return -1;
    }
    radius_queue_entry& entry = client->queue[identifier];
    if (out != nullptr) *out = entry.packet;
    if (cookie != nullptr) *cookie = entry.cookie;
    entry.state = 0;
    unlink_entry(client, identifier);
    return 0;
}

int radius_queue_out(radius_client* client, radius_packet* out, int identifier, void** cookie) {
    std::lock_guard<std::mutex> lock(client->queue_mutex);
    return radius_queue_out_locked(client, out, identifier, cookie);
}

int radius_queue_reschedule(radius_client* client, int identifier) {
    std::lock_guard<std::mutex> lock(client->queue_mutex);
    return reschedule_locked(client, identifier);
}

int radius_timeout1(radius_client* client) {
    log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0, "radius_timeout1 called - start");
    auto request = std::make_unique<radius_packet>();
    void* cookie = nullptr;
    radius_reply_handler handler;
    bool gave_up = false;
    {
        std::lock_guard<std::mutex> lock(client->queue_mutex);
        while (client->first >= 0) {
            const int slot = client->first;
            radius_queue_entry& entry = client->queue[slot];
            log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                        "radius_timeout1 called - first case");
            if (entry.retransmissions > 5) {
                log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                            "radius_timeout1 called - second case");
                if (radius_queue_out_locked(client, request.get(), slot, &cookie) != 0) {
                    log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0,
                                "radius1 Matching request was not found in queue: %d!", slot);
                    return -1;
                }
                const int code = radius_code(*request);
                if (code != RADIUS_ACCOUNTING_REQUEST && code != RADIUS_ACCESS_REQUEST) continue;
                handler = code == RADIUS_ACCOUNTING_REQUEST ? client->accounting_reply_handler
                                                            : client->access_reply_handler;
                gave_up = true;
                break;
            }
            if (entry.retransmissions == 2) entry.server = entry.server == 0 ? 1 : 0;
            const int code = radius_code(entry.packet);
            const sockaddr_in destination = radius_server_address(*client, entry.server, code);
            if (sendto(client->socket.get(), entry.packet.bytes, radius_length(entry.packet), 0,
                       reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
                log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno,
                            "radius1 sendto() failed!");
                reschedule_locked(client, slot);
                return -1;
            }
            reschedule_locked(client, slot);
        }
    }
    if (gave_up) return handler ? handler(client, nullptr, *request, cookie) : 0;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                "radius_timeout1 called - third case");
    return -1;
}

void radius_queue_full_alarm(radius_client* client) {
    if (radius_queue_full != 1) return;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0, "Alarm called");
    radius_timeout1(client);
    radius_queue_full = 0;
}
