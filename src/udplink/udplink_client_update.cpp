// The client's heartbeat: receive, send, then check expiry and time-outs.
#include <cstring>

#include "udplink/udplink_client_internal.h"

namespace {

// Matches type, port and address, so packets from another port on the same host do not count as
// the server's.
bool from_server(const udplink_client* client, const udplink_address* from) {
    return udplink_address_equal(from, &client->server_address);
}

bool handshaking(const udplink_client* client) {
    return client->state == UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST ||
           client->state == UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE;
}

// Takes ownership of the packet record.
void process_packet(udplink_client* client, const udplink_address* from, void* packet,
                    uint64_t sequence) {
    // The first byte of every decoded record is its packet type, which selects the case below.
    uint8_t type = *static_cast<uint8_t*>(packet);
    bool server = from_server(client, from);
    switch (type) {
        case UDPLINK_CONNECTION_DENIED_PACKET:
            // A denial counts only during the handshake. It is recorded as a flag and acted on
            // later in udplink_client_update, which may move to the next server.
            if (handshaking(client) && server) {
                client->should_disconnect = 1;
                client->should_disconnect_state = UDPLINK_CLIENT_STATE_CONNECTION_DENIED;
            }
            break;
        case UDPLINK_CONNECTION_CHALLENGE_PACKET:
            // The challenge token is stored so send_packets can echo it in the connection
            // response; receiving it advances the handshake.
            if (client->state == UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST && server) {
                udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                               "client received connection challenge packet from server\n");
                auto* challenge = static_cast<udplink_connection_challenge_packet*>(packet);
                client->challenge_token_sequence = challenge->challenge_token_sequence;
                std::memcpy(client->challenge_token_data, challenge->challenge_token_data,
                            UDPLINK_CHALLENGE_TOKEN_BYTES);
                client->last_packet_receive_time = client->time;
                udplink_client_set_state(client, UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE);
            }
            break;
        case UDPLINK_CONNECTION_KEEP_ALIVE_PACKET:
            if (!server) break;
            if (client->state == UDPLINK_CLIENT_STATE_CONNECTED) {
                udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                               "client received connection keep alive packet from server\n");
                client->last_packet_receive_time = client->time;
            } else if (client->state == UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE) {
                udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                               "client received connection keep alive packet from server\n");
                auto* keep_alive = static_cast<udplink_connection_keep_alive_packet*>(packet);
                client->last_packet_receive_time = client->time;
                client->client_index = static_cast<int>(keep_alive->client_index);
                client->max_clients = static_cast<int>(keep_alive->max_clients);
                udplink_client_set_state(client, UDPLINK_CLIENT_STATE_CONNECTED);
                udplink_printf(UDPLINK_LOG_LEVEL_INFO, "my client connected to server\n");
            }
            break;
        case UDPLINK_CONNECTION_PAYLOAD_PACKET:
            if (client->state == UDPLINK_CLIENT_STATE_CONNECTED && server) {
                udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                               "client received connection payload packet from server\n");
                udplink_packet_queue_push(&client->packet_queue, packet, sequence);
                client->last_packet_receive_time = client->time;
                return;  // the queue keeps it (or has freed it when full)
            }
            break;
        case UDPLINK_CONNECTION_DISCONNECT_PACKET:
            // A disconnect from the server is honoured only once connected; like a denial it only
            // sets the flag for the update to handle.
            if (client->state == UDPLINK_CLIENT_STATE_CONNECTED && server) {
                udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                               "client received disconnect packet from server\n");
                client->should_disconnect = 1;
                client->should_disconnect_state = UDPLINK_CLIENT_STATE_DISCONNECTED;
            }
            break;
        default:
            break;
    }
    // Every path that does not hand the record to the queue reaches this line, so each record is
    // released once.
    client->config.free_function(client->config.allocator_context, packet);
}

void receive_packets(udplink_client* client) {
    // Without a server address there is no socket to read, e.g. while disconnected or after a
    // failure.
    if (client->server_address.type == UDPLINK_ADDRESS_NONE) return;
    udplink_socket* s = client->server_address.type == UDPLINK_ADDRESS_IPV6 ? &client->socket_ipv6
                                                                            : &client->socket_ipv4;
    if (s->handle < 0) return;
    // Only these five packet types are marked allowed; every other entry in the table stays zero.
    uint8_t allowed[UDPLINK_CONNECTION_NUM_PACKETS] = {};
    allowed[UDPLINK_CONNECTION_DENIED_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_CHALLENGE_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_KEEP_ALIVE_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_PAYLOAD_PACKET] = 1;
    allowed[UDPLINK_CONNECTION_DISCONNECT_PACKET] = 1;
    uint8_t packet_data[UDPLINK_SOCKET_MAX_BATCH][UDPLINK_MAX_PACKET_BYTES];
    udplink_address from[UDPLINK_SOCKET_MAX_BATCH];
    int packet_bytes[UDPLINK_SOCKET_MAX_BATCH];
    int maybe_more = 1;
    // Keeps reading batches of up to UDPLINK_SOCKET_MAX_BATCH until the socket reports that no
    // more may be waiting.
    while (maybe_more) {
        int count =
            udplink_socket_receive_packets(s, from, &packet_data[0][0], UDPLINK_MAX_PACKET_BYTES,
                                           packet_bytes, UDPLINK_SOCKET_MAX_BATCH, &maybe_more);
        for (int i = 0; i < count; ++i) {
            // A processed packet may move the client to a state without a server.
            if (client->server_address.type == UDPLINK_ADDRESS_NONE) break;
            uint64_t sequence = 0;
            // Reads with the server-to-client key and this client's replay_protection; a null
            // result is skipped, so only decoded records reach process_packet.
            void* packet = udplink_read_packet(
                packet_data[i], packet_bytes[i], &sequence, client->context_receive_key,
                client->connect_token.protocol_id, 0, nullptr, allowed, &client->replay_protection,
                client->config.allocator_context, client->config.allocate_function);
            if (packet) process_packet(client, &from[i], packet, sequence);
        }
    }
}

void send_packets(udplink_client* client) {
    // Rate limit: at a rate of 10 per second the interval is 0.1 s, so after a send at 5.0 the
    // next one goes out only once time exceeds 5.1.
    if (client->last_packet_send_time + 1.0 / UDPLINK_PACKET_SEND_RATE >= client->time) return;
    switch (client->state) {
        // Repeats each interval while in this state, carrying the token's public fields and its
        // private data unchanged.
        case UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST: {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "client sent connection request packet to server\n");
            udplink_connection_request_packet packet;
            packet.packet_type = UDPLINK_CONNECTION_REQUEST_PACKET;
            std::memcpy(packet.version_info, client->connect_token.version_info,
                        UDPLINK_VERSION_INFO_BYTES);
            packet.protocol_id = client->connect_token.protocol_id;
            packet.connect_token_expire_timestamp = client->connect_token.expire_timestamp;
            std::memcpy(packet.connect_token_nonce, client->connect_token.nonce,
                        UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
            std::memcpy(packet.connect_token_data, client->connect_token.private_data,
                        UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
            udplink_client_send_packet_to_server(client, &packet);
            break;
        }
        // Echoes the stored challenge each interval until the state changes.
        case UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE: {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "client sent connection response packet to server\n");
            udplink_connection_response_packet packet;
            packet.packet_type = UDPLINK_CONNECTION_RESPONSE_PACKET;
            packet.challenge_token_sequence = client->challenge_token_sequence;
            std::memcpy(packet.challenge_token_data, client->challenge_token_data,
                        UDPLINK_CHALLENGE_TOKEN_BYTES);
            udplink_client_send_packet_to_server(client, &packet);
            break;
        }
        // Keep-alives go out only when nothing else was sent within the interval, since every
        // send, payloads included, updates last_packet_send_time.
        case UDPLINK_CLIENT_STATE_CONNECTED: {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "client sent connection keep-alive packet to server\n");
            udplink_connection_keep_alive_packet packet{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 0, 0};
            udplink_client_send_packet_to_server(client, &packet);
            break;
        }
        default:
            break;
    }
}

// A timeout of 0 or less disables the check. Example: timeout 5 and last receive at 10.0 time out
// once time exceeds 15.0.
bool timed_out(const udplink_client* client) {
    int timeout = client->connect_token.timeout_seconds;
    return timeout > 0 && client->last_packet_receive_time + timeout < client->time;
}

}  // namespace

void udplink_client_update(udplink_client* client, double time) {
    udplink_assert(client);
    // Time is stored first so receiving and sending below use this update's time.
    client->time = time;
    receive_packets(client);
    send_packets(client);

    // The token's lifetime is expire minus create timestamp, measured from when the current server
    // attempt began. Created at 100 and expiring at 130 gives 30 s. Expiry ends the attempt
    // without disconnect packets or a next server.
    if (handshaking(client)) {
        double token_seconds = static_cast<double>(client->connect_token.expire_timestamp -
                                                   client->connect_token.create_timestamp);
        if (client->time - client->connect_start_time >= token_seconds) {
            udplink_printf(UDPLINK_LOG_LEVEL_INFO,
                           "client connect failed. connect token expired\n");
            udplink_client_disconnect_internal(client, UDPLINK_CLIENT_STATE_CONNECT_TOKEN_EXPIRED,
                                               0);
            return;
        }
    }

    // Flags set by process_packet are handled after receiving. A denial or a server disconnect
    // first moves to the next listed server, and the client settles in the recorded state only
    // when none is left.
    if (client->should_disconnect) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "client should disconnect -> %s\n",
                       udplink_client_state_name(client->should_disconnect_state));
        if (udplink_client_connect_to_next_server(client)) return;
        udplink_client_disconnect_internal(client, client->should_disconnect_state, 0);
        return;
    }

    switch (client->state) {
        case UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST:
            if (!timed_out(client)) break;
            udplink_printf(UDPLINK_LOG_LEVEL_INFO,
                           "client connect failed. connection request timed out\n");
            // Handshake time-outs try the next server before failing; the connected time-out below
            // does not.
            if (udplink_client_connect_to_next_server(client)) break;
            udplink_client_disconnect_internal(
                client, UDPLINK_CLIENT_STATE_CONNECTION_REQUEST_TIMED_OUT, 0);
            break;
        case UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE:
            if (!timed_out(client)) break;
            udplink_printf(UDPLINK_LOG_LEVEL_INFO,
                           "client connect failed. connection response timed out\n");
            if (udplink_client_connect_to_next_server(client)) break;
            udplink_client_disconnect_internal(
                client, UDPLINK_CLIENT_STATE_CONNECTION_RESPONSE_TIMED_OUT, 0);
            break;
        case UDPLINK_CLIENT_STATE_CONNECTED:
            if (!timed_out(client)) break;
            udplink_printf(UDPLINK_LOG_LEVEL_INFO, "client connection timed out\n");
            // Goes straight to CONNECTION_TIMED_OUT without sending disconnect packets.
            udplink_client_disconnect_internal(client, UDPLINK_CLIENT_STATE_CONNECTION_TIMED_OUT,
                                               0);
            break;
        default:
            break;
    }
}
