// Client lifecycle, connecting, disconnecting and accessors.
#include "udplink/udplink_client.h"

#include <sodium.h>

#include <cstring>

#include "udplink/udplink_client_internal.h"

namespace {

// Picks the socket matching the address family and creates it only once; a second address of the
// same family reuses the open socket, so only the first address is used to create it.
bool open_socket(udplink_client* client, udplink_address* address) {
    udplink_socket* s =
        address->type == UDPLINK_ADDRESS_IPV6 ? &client->socket_ipv6 : &client->socket_ipv4;
    if (s->handle >= 0) return true;
    return udplink_socket_create(s, address, UDPLINK_CLIENT_SOCKET_SNDBUF_SIZE,
                                 UDPLINK_CLIENT_SOCKET_RCVBUF_SIZE) == UDPLINK_SOCKET_ERROR_NONE;
}

// Clears everything tied to the current server, wiping keys and token with sodium_memzero. It sets
// the state before restarting the timers, so a state-change callback already sees the cleared
// server data.
void reset_connection_data(udplink_client* client, int client_state) {
    client->sequence = 0;
    client->client_index = 0;
    client->max_clients = 0;
    client->server_address_index = 0;
    std::memset(&client->server_address, 0, sizeof(client->server_address));
    sodium_memzero(client->context_send_key, sizeof(client->context_send_key));
    sodium_memzero(client->context_receive_key, sizeof(client->context_receive_key));
    sodium_memzero(&client->connect_token, sizeof(client->connect_token));
    udplink_packet_queue_clear(&client->packet_queue);
    udplink_client_set_state(client, client_state);
    udplink_client_reset_before_next_connect(client);
}

}  // namespace

// Zeroes the config so the optional callback and contexts are null, then fills in the default
// allocator pair.
void udplink_default_client_config(udplink_client_config* config) {
    udplink_assert(config);
    std::memset(config, 0, sizeof(*config));
    config->allocate_function = udplink_default_allocate_function;
    config->free_function = udplink_default_free_function;
}

udplink_client* udplink_client_create_overload(const char* address1_string,
                                               const char* address2_string,
                                               const udplink_client_config* config, double time) {
    udplink_assert(udplink_initialized());
    udplink_assert(address1_string);
    udplink_assert(config);
    udplink_address address1;
    udplink_address address2;
    // address2 stays all zero (type NONE) when no second string is given, which skips opening a
    // second socket below.
    std::memset(&address2, 0, sizeof(address2));
    if (!udplink_parse_address(address1_string, &address1)) {
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "error: failed to parse client address\n");
        return nullptr;
    }
    if (address2_string && !udplink_parse_address(address2_string, &address2)) {
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "error: failed to parse client address2\n");
        return nullptr;
    }
    // Works on a copy so null allocator entries fall back to the defaults without changing the
    // caller's config.
    udplink_client_config effective = *config;
    if (!effective.allocate_function)
        effective.allocate_function = udplink_default_allocate_function;
    if (!effective.free_function) effective.free_function = udplink_default_free_function;
    auto* client = static_cast<udplink_client*>(
        effective.allocate_function(effective.allocator_context, sizeof(udplink_client)));
    if (!client) return nullptr;
    std::memset(client, 0, sizeof(*client));
    client->config = effective;
    // Handles start at -1 so open_socket treats both sockets as not yet created.
    client->socket_ipv4.handle = -1;
    client->socket_ipv6.handle = -1;

    bool ok = open_socket(client, &address1);
    if (ok && address2.type != UDPLINK_ADDRESS_NONE) ok = open_socket(client, &address2);
    if (!ok) {
        // Both sockets are destroyed because the first may already be open when the second fails.
        udplink_socket_destroy(&client->socket_ipv4);
        udplink_socket_destroy(&client->socket_ipv6);
        effective.free_function(effective.allocator_context, client);
        return nullptr;
    }
    // Only address1 is kept; the port logged here and returned by udplink_client_get_port comes
    // from it.
    client->address = address1;
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "client started on port %d\n", client->address.port);
    client->state = UDPLINK_CLIENT_STATE_DISCONNECTED;
    client->time = time;
    client->connect_start_time = 0.0;
    // Times far in the past keep timers from acting on stale values;
    // udplink_client_reset_before_next_connect sets them again on each connect attempt.
    client->last_packet_send_time = -1000.0;
    client->last_packet_receive_time = -1000.0;
    client->should_disconnect_state = UDPLINK_CLIENT_STATE_DISCONNECTED;
    udplink_replay_protection_reset(&client->replay_protection);
    udplink_packet_queue_init(&client->packet_queue, effective.allocator_context,
                              effective.free_function);
    return client;
}

udplink_client* udplink_client_create(const char* address_string,
                                      const udplink_client_config* config, double time) {
    return udplink_client_create_overload(address_string, nullptr, config, time);
}

void udplink_client_destroy(udplink_client* client) {
    udplink_assert(client);
    // Disconnecting first sends disconnect packets while the sockets are still open.
    udplink_client_disconnect(client);
    udplink_packet_queue_clear(&client->packet_queue);
    udplink_socket_destroy(&client->socket_ipv4);
    udplink_socket_destroy(&client->socket_ipv6);
    // Copied out first because the struct is wiped before it is freed, and free_function must be
    // read from the copy.
    udplink_client_config config = client->config;
    sodium_memzero(client, sizeof(*client));
    config.free_function(config.allocator_context, client);
}

void udplink_client_set_state(udplink_client* client, int client_state) {
    // Same-state calls return early, so the log line and the callback fire only on real changes.
    if (client_state == client->state) return;
    udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "client changed state from '%s' to '%s'\n",
                   udplink_client_state_name(client->state),
                   udplink_client_state_name(client_state));
    int previous = client->state;
    client->state = client_state;
    if (client->config.state_change_callback) {
        client->config.state_change_callback(client->config.callback_context, previous,
                                             client_state);
    }
}

void udplink_client_reset_before_next_connect(udplink_client* client) {
    client->connect_start_time = client->time;
    // Backdating the last send by one second lets the next update send at once whenever the send
    // interval 1/UDPLINK_PACKET_SEND_RATE is shorter than a second.
    client->last_packet_send_time = client->time - 1.0;
    // Restarts the time-out window from now for the new server.
    client->last_packet_receive_time = client->time;
    client->should_disconnect = 0;
    client->should_disconnect_state = UDPLINK_CLIENT_STATE_DISCONNECTED;
    client->challenge_token_sequence = 0;
    std::memset(client->challenge_token_data, 0, sizeof(client->challenge_token_data));
    // Replay history is cleared for each attempt, so sequence numbers from the new server are
    // judged afresh.
    udplink_replay_protection_reset(&client->replay_protection);
}

void udplink_client_connect(udplink_client* client, const uint8_t* connect_token) {
    udplink_assert(client);
    udplink_assert(connect_token);
    // Drops any current connection first; if the client was past disconnected this also sends
    // disconnect packets to the old server.
    udplink_client_disconnect(client);
    // A token that fails to read leaves the client in INVALID_CONNECT_TOKEN with the token wiped
    // and no handshake started.
    if (!udplink_read_connect_token(connect_token, UDPLINK_CONNECT_TOKEN_BYTES,
                                    &client->connect_token)) {
        sodium_memzero(&client->connect_token, sizeof(client->connect_token));
        udplink_client_set_state(client, UDPLINK_CLIENT_STATE_INVALID_CONNECT_TOKEN);
        return;
    }
    client->server_address_index = 0;
    client->server_address = client->connect_token.server_addresses[0];
    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "client connecting to server %s [%d/%d]\n",
                   udplink_address_to_string(&client->server_address, text), 1,
                   client->connect_token.num_server_addresses);
    // Keys come from the token: the send key is used when writing packets to the server, the
    // receive key when reading packets from it.
    std::memcpy(client->context_send_key, client->connect_token.client_to_server_key,
                UDPLINK_KEY_BYTES);
    std::memcpy(client->context_receive_key, client->connect_token.server_to_client_key,
                UDPLINK_KEY_BYTES);
    udplink_client_reset_before_next_connect(client);
    udplink_client_set_state(client, UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST);
}

int udplink_client_connect_to_next_server(udplink_client* client) {
    // Example: with 3 listed servers, index 0 and 1 advance; at index 2, 2+1 >= 3, so the client
    // stays put and 0 is returned.
    if (client->server_address_index + 1 >= client->connect_token.num_server_addresses) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "client has no more servers to connect to\n");
        return 0;
    }
    ++client->server_address_index;
    client->server_address = client->connect_token.server_addresses[client->server_address_index];
    udplink_client_reset_before_next_connect(client);
    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "client connecting to next server %s [%d/%d]\n",
                   udplink_address_to_string(&client->server_address, text),
                   client->server_address_index + 1, client->connect_token.num_server_addresses);
    udplink_client_set_state(client, UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST);
    return 1;
}

// Negative states are failure reasons and 0 is disconnected; a client already in any of them is
// left alone, so the first recorded failure reason is kept.
void udplink_client_disconnect_internal(udplink_client* client, int destination_state,
                                        int send_disconnect_packets) {
    udplink_assert(destination_state <= UDPLINK_CLIENT_STATE_DISCONNECTED);
    if (client->state <= UDPLINK_CLIENT_STATE_DISCONNECTED || client->state == destination_state) {
        return;
    }
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "client disconnected\n");
    if (send_disconnect_packets) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "client sent disconnect packets to server\n");
        // Sends UDPLINK_NUM_DISCONNECT_PACKETS copies, each under its own sequence, before
        // reset_connection_data clears the server address and keys they need.
        for (int i = 0; i < UDPLINK_NUM_DISCONNECT_PACKETS; ++i) {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "client sent disconnect packet %d\n", i);
            udplink_connection_disconnect_packet packet{UDPLINK_CONNECTION_DISCONNECT_PACKET};
            udplink_client_send_packet_to_server(client, &packet);
        }
    }
    reset_connection_data(client, destination_state);
}

void udplink_client_disconnect(udplink_client* client) {
    udplink_assert(client);
    udplink_client_disconnect_internal(client, UDPLINK_CLIENT_STATE_DISCONNECTED, 1);
}

// The socket follows the server address family. Sequence and send time advance even when nothing
// goes out, so a closed socket or a failed write still uses up a sequence number.
void udplink_client_send_packet_to_server(udplink_client* client, const void* packet) {
    udplink_socket* s = client->server_address.type == UDPLINK_ADDRESS_IPV6 ? &client->socket_ipv6
                                                                            : &client->socket_ipv4;
    if (s->handle >= 0 && client->server_address.type != UDPLINK_ADDRESS_NONE) {
        uint8_t buffer[UDPLINK_MAX_PACKET_BYTES + 64];
        int bytes =
            udplink_write_packet(packet, buffer, sizeof(buffer), client->sequence,
                                 client->context_send_key, client->connect_token.protocol_id);
        if (bytes > 0) udplink_socket_send_packet(s, &client->server_address, buffer, bytes);
    }
    client->last_packet_send_time = client->time;
    ++client->sequence;
}

void udplink_client_send_packet(udplink_client* client, const uint8_t* packet_data,
                                int packet_bytes) {
    udplink_assert(client);
    if (!udplink_check(packet_data) || !udplink_check(packet_bytes > 0) ||
        !udplink_check(packet_bytes <= UDPLINK_MAX_PAYLOAD_BYTES)) {
        return;
    }
    // Payloads are dropped without notice in every other state, including during the handshake.
    if (client->state != UDPLINK_CLIENT_STATE_CONNECTED) return;
    // The record borrows the caller's buffer rather than copying it.
    udplink_connection_payload_packet packet{UDPLINK_CONNECTION_PAYLOAD_PACKET,
                                             static_cast<uint32_t>(packet_bytes),
                                             const_cast<uint8_t*>(packet_data)};
    udplink_client_send_packet_to_server(client, &packet);
}

uint8_t* udplink_client_receive_packet(udplink_client* client, int* packet_bytes,
                                       uint64_t* packet_sequence) {
    udplink_assert(client);
    udplink_assert(packet_bytes);
    // Hands out payload_data rather than the queued record; udplink_client_free_packet maps that
    // pointer back to the record before freeing it.
    auto* packet = static_cast<udplink_connection_payload_packet*>(
        udplink_packet_queue_pop(&client->packet_queue, packet_sequence));
    if (!packet) return nullptr;
    *packet_bytes = static_cast<int>(packet->payload_bytes);
    return packet->payload_data;
}

void udplink_client_free_packet(udplink_client* client, void* packet) {
    udplink_assert(client);
    udplink_assert(packet);
    client->config.free_function(client->config.allocator_context,
                                 udplink_payload_packet_from_data(static_cast<uint8_t*>(packet)));
}

const char* udplink_client_state_name(int client_state) {
    switch (client_state) {
        case UDPLINK_CLIENT_STATE_CONNECT_TOKEN_EXPIRED:
            return "connect token expired";
        case UDPLINK_CLIENT_STATE_INVALID_CONNECT_TOKEN:
            return "invalid connect token";
        case UDPLINK_CLIENT_STATE_CONNECTION_TIMED_OUT:
            return "connection timed out";
        case UDPLINK_CLIENT_STATE_CONNECTION_RESPONSE_TIMED_OUT:
            return "connection response timed out";
        case UDPLINK_CLIENT_STATE_CONNECTION_REQUEST_TIMED_OUT:
            return "connection request timed out";
        case UDPLINK_CLIENT_STATE_CONNECTION_DENIED:
            return "connection denied";
        case UDPLINK_CLIENT_STATE_DISCONNECTED:
            return "disconnected";
        case UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST:
            return "sending connection request";
        case UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE:
            return "sending connection response";
        case UDPLINK_CLIENT_STATE_CONNECTED:
            return "connected";
        default:
            return "???";
    }
}

int udplink_client_state(const udplink_client* client) {
    udplink_assert(client);
    return client->state;
}

int udplink_client_index(const udplink_client* client) {
    udplink_assert(client);
    return client->client_index;
}

int udplink_client_max_clients(const udplink_client* client) {
    udplink_assert(client);
    return client->max_clients;
}

// Port of the first address given at creation.
uint16_t udplink_client_get_port(const udplink_client* client) {
    udplink_assert(client);
    return client->address.port;
}

const udplink_address* udplink_client_server_address(const udplink_client* client) {
    udplink_assert(client);
    return &client->server_address;
}

uint64_t udplink_client_next_packet_sequence(const udplink_client* client) {
    udplink_assert(client);
    return client->sequence;
}
