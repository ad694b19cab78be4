// The receive side: every datagram on the client socket is a reply to a
// queued request or a Disconnect/CoA request from a server. All of it is
// untrusted; nothing is read past the bytes received.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/log.h"
#include "radius/answer_cache.h"
#include "radius/queue_internal.h"
#include "radius/radius.h"

namespace {

// Validates each datagram before it reaches the queue or a handler: a whole header and a length
// field equal to the bytes received, then a split by code. Disconnect and CoA requests must come
// from a configured server unless coa_no_check is set, carry a valid authenticator and no wrong
// Message-Authenticator; a repeat is answered from the cache instead of reaching request_handler.
// Every other code is treated as a reply, which must come from a server address and port and match
// a queued entry before that entry is taken out under queue_mutex and delivered after the lock is
// released.
bool from_server(const radius_servers& servers, const sockaddr_in& sender) {
    return sender.sin_addr.s_addr == servers.primary || sender.sin_addr.s_addr == servers.secondary;
}

unsigned address_as_hex(const sockaddr_in& sender) { return ntohl(sender.sin_addr.s_addr); }

void log_bad_signature() {
    log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                "Message-Authenticator did not match!");
}

int handle_server_request(radius_client* client, const radius_packet& request,
                          const sockaddr_in& sender) {
    if (!client->coa_no_check && !from_server(radius_servers_of(*client), sender)) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Received radius request from wrong address %.8x!", address_as_hex(sender));
        return -1;
    }
    if (!radius_request_valid(*client, request)) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Authenticator did not match MD5 of packet!");
        return -1;
    }
    static const unsigned char zeros[RADIUS_AUTHENTICATOR_SIZE] = {};
    // Only a wrong signature rejects; an unsigned request passes.
    if (radius_check_message_authenticator(*client, request, zeros) == RADIUS_BADLY_SIGNED) {
        log_bad_signature();
        return -1;
    }
    // The cache is consulted only after validation, so a repeated valid request gets its answer
    // again without running the handler twice.
    if (radius_answer_cache_resend(client, request, sender)) return 0;
    return client->request_handler ? client->request_handler(client, request, sender) : 0;
}

// Whether a reply that matched its request may be taken. Replies to
// Access-Requests from a server known to sign them (or from every server when
// required) must carry a Message-Authenticator; a present one must be right.
bool signature_acceptable(radius_client* client, const radius_packet& reply,
                          const radius_packet& request, int server) {
    const RadiusSignature signature =
        radius_check_message_authenticator(*client, reply, radius_authenticator(request));
    if (signature == RADIUS_BADLY_SIGNED) {
        log_bad_signature();
        return false;
    }
    // Replies to other requests pass whether signed or not.
    if (radius_code(request) != RADIUS_ACCESS_REQUEST) return true;
    if (signature == RADIUS_SIGNED) {
        // Nothing here clears this: after one signed reply from server 0, later unsigned replies
        // from server 0 are dropped, while server 1 is judged on its own flag.
        client->server_signs[server] = true;
        return true;
    }
    if (client->require_message_authenticator || client->server_signs[server]) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Reply without Message-Authenticator dropped!");
        return false;
    }
    return true;
}

// The queued request is released only once the reply proves it came from a
// server that knows the secret: a forged reply must not cancel the real one.
int take_matching_request(radius_client* client, const radius_packet& reply,
                          const radius_servers& servers, const sockaddr_in& sender,
                          radius_taken_request& request) {
    const int identifier = radius_identifier(reply);
    // from_server already tied the sender to one of the two addresses; when both addresses are
    // equal the reply counts as the primary's.
    const int server = sender.sin_addr.s_addr == servers.primary ? 0 : 1;
    std::lock_guard<std::mutex> lock(client->queue_mutex);
    // The identifier is one byte, 0 to 255, so it indexes inside the 256-entry queue.
    const radius_queue_entry& entry = client->queue[identifier];
    // A late duplicate of a reply already taken, or a reply to a given-up request, ends here.
    if (entry.state == 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "No such id in radius queue: %d!",
                    identifier);
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Matching request was not found in queue: %d!", identifier);
        return -1;
    }
    // Checks and take-out happen under one lock, so a retransmit time-out or an eviction cannot
    // take the entry in between.
    if (!radius_reply_matches(*client, reply, *entry.packet)) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Authenticator does not match request!");
        return -1;
    }
    if (!signature_acceptable(client, reply, *entry.packet, server)) return -1;
    radius_queue_out_locked(client, identifier, &request);
    client->last_reply_server = server;
    return 0;
}

int handle_reply(radius_client* client, const radius_packet& reply, const sockaddr_in& sender) {
    // One snapshot serves address, port and server index, so a settings change meanwhile cannot
    // mix old and new values.
    const radius_servers servers = radius_servers_of(*client);
    if (!from_server(servers, sender)) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Received radius reply from wrong address %.8x!", address_as_hex(sender));
        return -1;
    }
    const std::uint16_t port = ntohs(sender.sin_port);
    if (port != servers.auth_port && port != servers.acct_port) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Received radius packet from wrong port %.4x!", unsigned(port));
        return -1;
    }
    radius_taken_request request;
    if (take_matching_request(client, reply, servers, sender, request) != 0) return -1;
    // The queue lock was released when take_matching_request returned, so the callback or handler
    // may use the queue.
    return radius_deliver(client, &reply, request);
}

}  // namespace

int radius_check_received(radius_client* client, const radius_packet& packet, std::size_t received,
                          const sockaddr_in& sender) {
    if (received < RADIUS_HEADER_SIZE) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Received radius packet which is too short: %d < %d!", int(received),
                    int(RADIUS_HEADER_SIZE));
        return -1;
    }
    // The length field must equal the datagram size exactly: a 20-byte datagram needs 0x0014, and
    // trailing bytes are rejected too.
    if (radius_length(packet) != received) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Received radius packet with wrong length field %d != %d!",
                    int(radius_length(packet)), int(received));
        return -1;
    }
    const int code = radius_code(packet);
    // Any other code, a stray request included, takes the reply path and must match a queued
    // request there.
    if (code == RADIUS_DISCONNECT_REQUEST || code == RADIUS_COA_REQUEST) {
        return handle_server_request(client, packet, sender);
    }
    return handle_reply(client, packet, sender);
}

int radius_ind(radius_client* client) {
    // make_unique value-initializes the buffer, so bytes after those received read as zero.
    auto packet = std::make_unique<radius_packet>();
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t received = recvfrom(client->socket.get(), packet->bytes, sizeof packet->bytes, 0,
                                      reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // An empty datagram is also counted as a failure here.
    if (received < 1) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "recvfrom() failed");
        return -1;
    }
    return radius_check_received(client, *packet, std::size_t(received), sender);
}
