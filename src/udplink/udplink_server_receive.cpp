// Server side of the handshake and the processing of received datagrams.
#include <sodium.h>

#include <cstring>
#include <ctime>
#include <initializer_list>

#include "udplink/udplink_secret.h"
#include "udplink/udplink_server_internal.h"
#include "udplink/udplink_token.h"

namespace {

// Returns seconds from the configured timestamp_function when one is set, else std::time;
// receive_packets reads it once per drain, and that one value is used for token expiry on every
// datagram in that call.
uint64_t wall_clock(const udplink_server* server) {
    if (server->config.timestamp_function) return server->config.timestamp_function();
    return static_cast<uint64_t>(std::time(nullptr));
}

// A connection is allowed only if one of the token's listed server addresses equals the primary
// address or, when address2's type is not NONE, the second address. For example, a server with an
// IPv4 and an IPv6 address accepts a token that lists only its IPv6 address.
bool address_in_token(const udplink_server* server, const udplink_connect_token_private& token) {
    for (int i = 0; i < token.num_server_addresses; ++i) {
        if (udplink_address_equal(&server->address, &token.server_addresses[i])) return true;
        if (server->address2.type != UDPLINK_ADDRESS_NONE &&
            udplink_address_equal(&server->address2, &token.server_addresses[i])) {
            return true;
        }
    }
    return false;
}

// There is no slot yet, so the denied packet uses the global sequence and a caller-chosen key: the
// token's server_to_client_key for a request, or the mapping's send key for a response.
void send_denied(udplink_server* server, const udplink_address* to, const uint8_t* key) {
    udplink_connection_denied_packet packet{UDPLINK_CONNECTION_DENIED_PACKET};
    udplink_server_send_global_packet(server, &packet, to, key);
}

// Handshake step one. The checks run in this order: the private token is read, this server is in
// its list, and neither the address nor the client id is connected. The token's use is then
// recorded. A full server answers with a denied packet. Otherwise an address-to-keys mapping is
// stored and a challenge is sent back. The challenge is encrypted with the server's own
// challenge_key, so the client can only echo it.
void process_connection_request(udplink_server* server, const udplink_address* from,
                                udplink_connection_request_packet* packet,
                                uint64_t current_timestamp) {
    udplink_secret<udplink_connect_token_private> secret;
    // The decoded private token carries both session keys, the client id, the timeout and the user
    // data used below.
    udplink_connect_token_private& token = secret.value;
    if (!udplink_read_connect_token_private(packet->connect_token_data,
                                            UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES, &token)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection request. failed to read connect token\n");
        return;
    }
    if (!address_in_token(server, token)) {
        udplink_printf(
            UDPLINK_LOG_LEVEL_DEBUG,
            "server ignored connection request. server address not in connect token whitelist\n");
        return;
    }
    // An address or id that is already connected gets no reply at all; only the full-server case
    // below answers.
    if (udplink_server_find_client_index_by_address(server, from) != -1) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection request. a client with this address is already "
                       "connected\n");
        return;
    }
    if (udplink_server_find_client_index_by_id(server, token.client_id) != -1) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection request. a client with this id is already "
                       "connected\n");
        return;
    }
    // The tag sits right after the plain token bytes inside connect_token_data and identifies this
    // token in the entry table, so every copy of one token maps to the same entry.
    const uint8_t* mac = packet->connect_token_data + UDPLINK_CONNECT_TOKEN_PRIVATE_PLAIN_BYTES;
    // The token is recorded before the capacity check, so a full server still takes a table entry
    // for a request it then denies.
    int use =
        udplink_server_use_connect_token(server, from, mac, token.client_id,
                                         packet->connect_token_expire_timestamp, current_timestamp);
    if (use == UDPLINK_CONNECT_TOKEN_ALREADY_USED) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection request. connect token has already been used\n");
        return;
    }
    if (use == UDPLINK_CONNECT_TOKEN_TABLE_FULL) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection request. connect token table is full\n");
        return;
    }
    if (server->num_connected_clients == server->max_clients) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server denied connection request. server is full\n");
        send_denied(server, from, token.server_to_client_key);
        return;
    }
    // A negative token timeout gives an expire time of -1.0. Otherwise the timeout counts from
    // server time; for example, time 100.0 with timeout_seconds 5 gives 105.0.
    double expire_time = token.timeout_seconds >= 0 ? server->time + token.timeout_seconds : -1.0;
    // The mapping lets the response from this address be decrypted before a slot exists, and the
    // slot later reuses it. If adding it fails, nothing is sent.
    if (!udplink_encryption_manager_add_encryption_mapping(
            &server->encryption_manager, from, token.server_to_client_key,
            token.client_to_server_key, server->time, expire_time, token.timeout_seconds)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection request. failed to add encryption mapping\n");
        return;
    }
    // The challenge carries the client id and user data, so the response alone can complete the
    // connection without the connect token.
    udplink_challenge_token challenge_token;
    challenge_token.client_id = token.client_id;
    std::memcpy(challenge_token.user_data, token.user_data, UDPLINK_USER_DATA_BYTES);
    udplink_connection_challenge_packet challenge;
    challenge.packet_type = UDPLINK_CONNECTION_CHALLENGE_PACKET;
    // The current challenge_sequence is the nonce. It advances only after encryption succeeds; for
    // example, a packet sent with 7 leaves the server at 8.
    challenge.challenge_token_sequence = server->challenge_sequence;
    udplink_write_challenge_token(&challenge_token, challenge.challenge_token_data,
                                  UDPLINK_CHALLENGE_TOKEN_BYTES);
    if (!udplink_encrypt_challenge_token(challenge.challenge_token_data,
                                         UDPLINK_CHALLENGE_TOKEN_BYTES, server->challenge_sequence,
                                         server->challenge_key)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection request. failed to encrypt challenge token\n");
        return;
    }
    ++server->challenge_sequence;
    udplink_server_send_global_packet(server, &challenge, from, token.server_to_client_key);
    udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "server sent connection challenge packet\n");
}

// Handshake step two. The echoed challenge must decrypt with challenge_key under the sequence the
// client sent back. The sender's mapping supplies the send key. The duplicate checks and the
// token-table check repeat before a free slot is taken. The client id and user data come from the
// decrypted challenge, not from anything else in the packet.
void process_connection_response(udplink_server* server, const udplink_address* from,
                                 udplink_connection_response_packet* packet) {
    if (!udplink_decrypt_challenge_token(packet->challenge_token_data,
                                         UDPLINK_CHALLENGE_TOKEN_BYTES,
                                         packet->challenge_token_sequence, server->challenge_key)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection response. failed to decrypt challenge token\n");
        return;
    }
    udplink_challenge_token challenge_token;
    if (!udplink_read_challenge_token(packet->challenge_token_data, UDPLINK_CHALLENGE_TOKEN_BYTES,
                                      &challenge_token)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection response. failed to read challenge token\n");
        return;
    }
    udplink_encryption_manager* manager = &server->encryption_manager;
    int mapping = udplink_encryption_manager_find_encryption_mapping(manager, from, server->time);
    const uint8_t* send_key = udplink_encryption_manager_get_send_key(manager, mapping);
    // Without a mapping for this address there is no send key, and the response is ignored without
    // a reply.
    if (!send_key) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection response. no packet send key\n");
        return;
    }
    if (udplink_server_find_client_index_by_address(server, from) != -1) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection response. a client with this address is "
                       "already connected\n");
        return;
    }
    if (udplink_server_find_client_index_by_id(server, challenge_token.client_id) != -1) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection response. a client with this id is already "
                       "connected\n");
        return;
    }
    // This blocks a replayed response after the client has disconnected. Its slot is gone, so the
    // address and id checks pass, but its token entry is already marked connected.
    if (!udplink_server_connect_token_waiting(server, from, challenge_token.client_id)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server ignored connection response. connect token has already been "
                       "used\n");
        return;
    }
    if (server->num_connected_clients == server->max_clients) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server denied connection response. server is full\n");
        send_denied(server, from, send_key);
        return;
    }
    int client_index = udplink_server_find_free_client_index(server);
    // A -1 ends the handshake silently, with no denied packet.
    if (client_index == -1) return;
    // The token is marked before the slot is filled. From then on the token cannot connect again,
    // even after this client disconnects.
    udplink_server_connect_token_connected(server, from, challenge_token.client_id);
    // The timeout is read from the mapping, which stored the token's timeout_seconds when the
    // request was processed.
    udplink_server_connect_client(server, client_index, from, challenge_token.client_id, mapping,
                                  udplink_encryption_manager_get_timeout(manager, mapping),
                                  challenge_token.user_data);
}

// Every keep-alive or payload from a connected client refreshes last_packet_receive_time. The
// first one also sets confirmed, and that change is logged only once.
void confirm(udplink_server* server, int client_index) {
    udplink_server_slot& slot = server->slots[client_index];
    slot.last_packet_receive_time = server->time;
    if (!slot.confirmed) {
        slot.confirmed = 1;
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "server confirmed connection with client %d\n",
                       client_index);
    }
}

// Takes ownership of the packet record.
void process_packet(udplink_server* server, const udplink_address* from, void* packet,
                    uint64_t sequence, int client_index, uint64_t current_timestamp) {
    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    // The first byte of each packet record is its type, as the denied packet's initializer shows.
    uint8_t type = *static_cast<uint8_t*>(packet);
    switch (type) {
        case UDPLINK_CONNECTION_REQUEST_PACKET:
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "server received connection request from %s\n",
                           udplink_address_to_string(from, text));
            process_connection_request(server, from,
                                       static_cast<udplink_connection_request_packet*>(packet),
                                       current_timestamp);
            // The record holds the decrypted private token with its keys.
            sodium_memzero(packet, sizeof(udplink_connection_request_packet));
            break;
        case UDPLINK_CONNECTION_RESPONSE_PACKET:
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "server received connection response from %s\n",
                           udplink_address_to_string(from, text));
            process_connection_response(server, from,
                                        static_cast<udplink_connection_response_packet*>(packet));
            break;
        case UDPLINK_CONNECTION_KEEP_ALIVE_PACKET:
            // Keep-alive, payload and disconnect packets from an address without a slot are
            // dropped and freed below.
            if (client_index == -1) break;
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "server received connection keep alive packet from client %d\n",
                           client_index);
            confirm(server, client_index);
            break;
        case UDPLINK_CONNECTION_PAYLOAD_PACKET:
            if (client_index == -1) break;
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "server received connection payload packet from client %d\n",
                           client_index);
            confirm(server, client_index);
            // The sequence is queued with the payload, and udplink_server_receive_packet hands it
            // back to the caller.
            udplink_packet_queue_push(&server->slots[client_index].packet_queue, packet, sequence);
            return;  // the queue keeps it (or has freed it when full)
        case UDPLINK_CONNECTION_DISCONNECT_PACKET:
            if (client_index == -1) break;
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "server received disconnect packet from client %d\n", client_index);
            // The client has already left, so no disconnect packets are sent back.
            udplink_server_disconnect_client_internal(server, client_index, 0);
            break;
        default:
            break;
    }
    // Every path except the payload case reaches this line, so each record is freed exactly once.
    server->config.free_function(server->config.allocator_context, packet);
}

void read_and_process_packet(udplink_server* server, const udplink_address* from,
                             uint8_t* packet_data, int packet_bytes, uint64_t current_timestamp,
                             const uint8_t* allowed_packets) {
    // Zero-byte and one-byte datagrams are dropped before any lookup.
    if (packet_bytes <= 1) return;
    int client_index = udplink_server_find_client_index_by_address(server, from);
    udplink_encryption_manager* manager = &server->encryption_manager;
    // A connected slot keeps its mapping index. Other senders are looked up by address at the
    // current time, which is how a response finds the mapping its request created.
    int mapping = client_index != -1 ? server->slots[client_index].encryption_mapping_index
                                     : udplink_encryption_manager_find_encryption_mapping(
                                           manager, from, server->time);
    const uint8_t* read_key = udplink_encryption_manager_get_receive_key(manager, mapping);
    // Only a datagram whose first byte is the request type may arrive without a receive key. It is
    // read with the server's private_key, and it is the packet that creates the mapping.
    if (!read_key && packet_data[0] != UDPLINK_CONNECTION_REQUEST_PACKET) {
        char text[UDPLINK_ADDRESS_TEXT_BYTES];
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server could not process packet because no encryption mapping exists for "
                       "%s\n",
                       udplink_address_to_string(from, text));
        return;
    }
    // Replay protection is applied only to connected slots; handshake packets pass nullptr.
    udplink_replay_protection* replay =
        client_index != -1 ? &server->slots[client_index].replay_protection : nullptr;
    uint64_t sequence = 0;
    void* packet = udplink_read_packet(
        packet_data, packet_bytes, &sequence, read_key, server->config.protocol_id,
        current_timestamp, server->config.private_key, allowed_packets, replay,
        server->config.allocator_context, server->config.allocate_function);
    // A null result means udplink_read_packet rejected the datagram, including any type not marked
    // in allowed_packets. Otherwise ownership of the record passes to process_packet.
    if (packet) process_packet(server, from, packet, sequence, client_index, current_timestamp);
}

}  // namespace

void udplink_server_receive_packets(udplink_server* server) {
    // Only the five client-sent types are marked. Denied and challenge types stay zero, so
    // udplink_read_packet is handed a table that excludes them.
    uint8_t allowed[UDPLINK_CONNECTION_NUM_PACKETS] = {};
    allowed[UDPLINK_CONNECTION_REQUEST_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_RESPONSE_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_KEEP_ALIVE_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_PAYLOAD_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_DISCONNECT_PACKET] = 1;
    uint64_t current_timestamp = wall_clock(server);
    // One system call takes a whole batch; the socket is drained until a
    // batch comes back short.
    uint8_t packet_data[UDPLINK_SOCKET_MAX_BATCH][UDPLINK_MAX_PACKET_BYTES];
    udplink_address from[UDPLINK_SOCKET_MAX_BATCH];
    int packet_bytes[UDPLINK_SOCKET_MAX_BATCH];
    // The IPv4 socket is drained first, then the IPv6 socket. A socket whose handle is negative
    // was never opened and is skipped.
    for (udplink_socket* s : {&server->socket_ipv4, &server->socket_ipv6}) {
        if (s->handle < 0) continue;
        int maybe_more = 1;
        // maybe_more stays 1 only while batches come back full. A short batch, an empty socket or
        // an error ends the loop.
        while (maybe_more) {
            int count = udplink_socket_receive_packets(s, from, &packet_data[0][0],
                                                       UDPLINK_MAX_PACKET_BYTES, packet_bytes,
                                                       UDPLINK_SOCKET_MAX_BATCH, &maybe_more);
            for (int i = 0; i < count; ++i) {
                // The batch receive compacts kept datagrams to the front, so row i of packet_data
                // pairs with from[i] and packet_bytes[i].
                read_and_process_packet(server, &from[i], packet_data[i], packet_bytes[i],
                                        current_timestamp, allowed);
            }
        }
    }
}
