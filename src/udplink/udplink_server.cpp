// Server lifecycle, sending, disconnecting and accessors.
#include "udplink/udplink_server.h"

#include <sodium.h>

#include <cstring>

#include "udplink/udplink_server_internal.h"

namespace {

// Returns a slot to the unconnected state; -1 means no encryption mapping. The replay window and
// packet queue are not touched here, so callers reset those separately.
void clear_slot(udplink_server_slot* slot) {
    slot->connected = 0;
    slot->confirmed = 0;
    slot->loopback = 0;
    slot->timeout_seconds = 0;
    slot->encryption_mapping_index = -1;
    slot->client_id = 0;
    slot->packet_sequence = 0;
    slot->last_packet_send_time = 0.0;
    slot->last_packet_receive_time = 0.0;
    std::memset(slot->user_data, 0, sizeof(slot->user_data));
    std::memset(&slot->address, 0, sizeof(slot->address));
}

// Picks the socket of the destination's address family. It returns null when that family was never
// opened, because create sets both handles to -1.
udplink_socket* socket_for(udplink_server* server, const udplink_address* to) {
    udplink_socket* s =
        to->type == UDPLINK_ADDRESS_IPV6 ? &server->socket_ipv6 : &server->socket_ipv4;
    return s->handle >= 0 ? s : nullptr;
}

void send_datagram(udplink_server* server, const udplink_address* to, const void* packet,
                   uint64_t sequence, const uint8_t* key) {
    udplink_socket* s = socket_for(server, to);
    // The datagram is dropped without any message when there is no socket or no key.
    if (!s || !key) return;
    uint8_t buffer[UDPLINK_MAX_PACKET_BYTES];
    // write_packet returns 0 when encryption fails, and then nothing is sent.
    int bytes = udplink_write_packet(packet, buffer, sizeof(buffer), sequence, key,
                                     server->config.protocol_id);
    if (bytes > 0) udplink_socket_send_packet(s, to, buffer, bytes);
}

// Opens the socket for the address's family unless one is open already.
bool open_socket(udplink_server* server, udplink_address* address) {
    udplink_socket* s =
        address->type == UDPLINK_ADDRESS_IPV6 ? &server->socket_ipv6 : &server->socket_ipv4;
    // An already open socket is reused, so a second address of the same family binds nothing new.
    if (s->handle >= 0) return true;
    return udplink_socket_create(s, address, UDPLINK_SERVER_SOCKET_SNDBUF_SIZE,
                                 UDPLINK_SERVER_SOCKET_RCVBUF_SIZE) == UDPLINK_SOCKET_ERROR_NONE;
}

// Denied and challenge packets are sealed with a token's server-to-client
// key, which the slot of that token later uses from sequence 0 on. So they
// take their sequences from the upper half of the range, which a slot never
// reaches (clients do not replay-check them), starting at a random point so
// that a restarted server does not repeat them for a token still handshaking.
uint64_t first_global_sequence() {
    // Bit 63 is set and the random value is shifted right by 2, which clears its top two bits. The
    // start falls in [2^63, 2^63+2^62), leaving at least 2^62 increments before the counter wraps.
    uint64_t start = 0;
    udplink_random_bytes(reinterpret_cast<uint8_t*>(&start), sizeof(start));
    return (uint64_t{1} << 63) | (start >> 2);
}

bool valid_client_index(const udplink_server* server, int client_index) {
    // Only the server pointer is asserted. Indices are checked against the compile-time slot
    // limit, not the max_clients given to start.
    udplink_assert(server);
    return udplink_check(client_index >= 0) && udplink_check(client_index < UDPLINK_MAX_CLIENTS);
}

}  // namespace

void udplink_default_server_config(udplink_server_config* config) {
    udplink_assert(config);
    // All callbacks, the context and protocol_id start at zero. Only the allocator hooks get
    // defaults.
    std::memset(config, 0, sizeof(*config));
    config->allocate_function = udplink_default_allocate_function;
    config->free_function = udplink_default_free_function;
}

udplink_server* udplink_server_create_overload(const char* server_address1_string,
                                               const char* server_address2_string,
                                               const udplink_server_config* config, double time) {
    udplink_assert(udplink_initialized());
    udplink_assert(server_address1_string);
    udplink_assert(config);
    udplink_address address1;
    udplink_address address2;
    // Only the second address is zeroed, so it holds no stale bytes when no second string is
    // given; it is still copied into address2 below.
    std::memset(&address2, 0, sizeof(address2));
    if (!udplink_parse_address(server_address1_string, &address1)) {
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "error: failed to parse server public address\n");
        return nullptr;
    }
    if (server_address2_string && !udplink_parse_address(server_address2_string, &address2)) {
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR, "error: failed to parse server public address2\n");
        return nullptr;
    }

    // The server keeps its own copy, so null hooks can be filled in without changing the caller's
    // config.
    udplink_server_config effective = *config;
    if (!effective.allocate_function)
        effective.allocate_function = udplink_default_allocate_function;
    if (!effective.free_function) effective.free_function = udplink_default_free_function;
    auto* server = static_cast<udplink_server*>(
        effective.allocate_function(effective.allocator_context, sizeof(udplink_server)));
    if (!server) return nullptr;
    // Handles are set to -1 after the zero fill, because socket_for and open_socket treat any
    // handle >= 0 as open.
    std::memset(server, 0, sizeof(*server));
    server->config = effective;
    server->socket_ipv4.handle = -1;
    server->socket_ipv6.handle = -1;

    bool ok = open_socket(server, &address1);
    if (ok && address2.type != UDPLINK_ADDRESS_NONE) {
        // A second address without a port shares the first one's port.
        if (address2.port == 0 && address2.type != address1.type) address2.port = address1.port;
        ok = open_socket(server, &address2);
    }
    // Both sockets are destroyed, including one never opened, and the block goes back through the
    // same allocator.
    if (!ok) {
        udplink_socket_destroy(&server->socket_ipv4);
        udplink_socket_destroy(&server->socket_ipv6);
        effective.free_function(effective.allocator_context, server);
        return nullptr;
    }
    server->address = address1;
    server->address2 = address2;
    udplink_address_to_string(&server->address, server->address_string);
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "server listening on %s\n", server->address_string);

    server->time = time;
    // Each slot gets a cleared state, an empty replay window and a queue that frees through the
    // server's allocator.
    for (auto& slot : server->slots) {
        clear_slot(&slot);
        udplink_replay_protection_reset(&slot.replay_protection);
        udplink_packet_queue_init(&slot.packet_queue, effective.allocator_context,
                                  effective.free_function);
    }
    udplink_server_reset_connect_token_entries(server);
    udplink_encryption_manager_reset(&server->encryption_manager);
    return server;
}

udplink_server* udplink_server_create(const char* server_address_string,
                                      const udplink_server_config* config, double time) {
    return udplink_server_create_overload(server_address_string, nullptr, config, time);
}

void udplink_server_destroy(udplink_server* server) {
    udplink_assert(server);
    // Stopping first sends disconnect packets to connected clients while the sockets are still
    // open.
    udplink_server_stop(server);
    udplink_socket_destroy(&server->socket_ipv4);
    udplink_socket_destroy(&server->socket_ipv6);
    // The block holds the private key, the challenge key and every mapping's keys.
    udplink_server_config config = server->config;
    sodium_memzero(server, sizeof(*server));
    config.free_function(config.allocator_context, server);
}

void udplink_server_start(udplink_server* server, int max_clients) {
    udplink_assert(server);
    // An out-of-range count returns early and leaves a running server untouched.
    if (!udplink_check(max_clients > 0) || !udplink_check(max_clients <= UDPLINK_MAX_CLIENTS)) {
        return;
    }
    // A restart first disconnects every client of the earlier run.
    if (server->running) udplink_server_stop(server);
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "server started with %d client slots\n", max_clients);
    server->running = 1;
    server->max_clients = max_clients;
    server->num_connected_clients = 0;
    // Each start picks a new random global sequence and generates a new challenge key.
    server->global_sequence = first_global_sequence();
    server->challenge_sequence = 0;
    udplink_generate_key(server->challenge_key);
    for (auto& slot : server->slots) {
        // Re-init frees nothing. Queues of connected slots were already cleared by the disconnects
        // in stop.
        udplink_packet_queue_init(&slot.packet_queue, server->config.allocator_context,
                                  server->config.free_function);
    }
}

void udplink_server_stop(udplink_server* server) {
    udplink_assert(server);
    if (!server->running) return;
    // Clients are disconnected before running is cleared, since disconnect_client_internal refuses
    // when the server is not running.
    udplink_server_disconnect_all_clients(server);
    server->running = 0;
    server->max_clients = 0;
    server->num_connected_clients = 0;
    server->global_sequence = 0;
    server->challenge_sequence = 0;
    sodium_memzero(server->challenge_key, sizeof(server->challenge_key));
    udplink_server_reset_connect_token_entries(server);
    udplink_encryption_manager_reset(&server->encryption_manager);
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "server stopped\n");
}

void udplink_server_update(udplink_server* server, double time) {
    udplink_assert(server);
    // Time is stored even while stopped, so a later start and connect stamp slots with a current
    // time.
    server->time = time;
    if (!server->running) return;
    // Receiving first refreshes receive times before the timeout check. Keep-alives go out after
    // any replies, whose sends push back each slot's keep-alive timer.
    udplink_server_receive_packets(server);
    udplink_server_send_packets(server);
    udplink_server_check_for_timeouts(server);
}

void udplink_server_send_global_packet(udplink_server* server, const void* packet,
                                       const udplink_address* to, const uint8_t* packet_key) {
    // The sequence advances even if send_datagram dropped the packet.
    send_datagram(server, to, packet, server->global_sequence, packet_key);
    ++server->global_sequence;
}

void udplink_server_send_client_packet(udplink_server* server, const void* packet,
                                       int client_index) {
    // There are no checks here: callers must pass a slot that is in range and connected.
    udplink_server_slot& slot = server->slots[client_index];
    udplink_encryption_manager* manager = &server->encryption_manager;
    const uint8_t* key =
        udplink_encryption_manager_get_send_key(manager, slot.encryption_mapping_index);
    // Every packet to a slot, including keep-alives and disconnects, takes the next number of a
    // per-slot counter that connect resets to 0.
    send_datagram(server, &slot.address, packet, slot.packet_sequence, key);
    ++slot.packet_sequence;
    slot.last_packet_send_time = server->time;
    // The mapping's time is refreshed on each send, as well as the slot's.
    udplink_encryption_manager_touch(manager, slot.encryption_mapping_index, server->time);
}

void udplink_server_send_packet(udplink_server* server, int client_index,
                                const uint8_t* packet_data, int packet_bytes) {
    if (!valid_client_index(server, client_index) || !udplink_check(server->running) ||
        !udplink_check(packet_data) || !udplink_check(packet_bytes > 0) ||
        !udplink_check(packet_bytes <= UDPLINK_MAX_PAYLOAD_BYTES)) {
        return;
    }
    if (!server->slots[client_index].connected) return;
    // The record points at the caller's buffer without copying it. The send finishes before this
    // function returns.
    udplink_connection_payload_packet packet{UDPLINK_CONNECTION_PAYLOAD_PACKET,
                                             static_cast<uint32_t>(packet_bytes),
                                             const_cast<uint8_t*>(packet_data)};
    udplink_server_send_client_packet(server, &packet, client_index);
}

uint8_t* udplink_server_receive_packet(udplink_server* server, int client_index, int* packet_bytes,
                                       uint64_t* packet_sequence) {
    if (!valid_client_index(server, client_index)) return nullptr;
    udplink_assert(packet_bytes);
    if (!server->running || !server->slots[client_index].connected) return nullptr;
    auto* packet = static_cast<udplink_connection_payload_packet*>(
        udplink_packet_queue_pop(&server->slots[client_index].packet_queue, packet_sequence));
    if (!packet) return nullptr;
    *packet_bytes = static_cast<int>(packet->payload_bytes);
    return packet->payload_data;
}

void udplink_server_free_packet(udplink_server* server, void* packet) {
    udplink_assert(server);
    udplink_assert(packet);
    // Goes from the payload pointer back to its record, since the bytes share one allocation with
    // it.
    server->config.free_function(server->config.allocator_context,
                                 udplink_payload_packet_from_data(static_cast<uint8_t*>(packet)));
}

void udplink_server_connect_client(udplink_server* server, int client_index,
                                   const udplink_address* address, uint64_t client_id,
                                   int encryption_mapping_index, int timeout_seconds,
                                   const uint8_t* user_data) {
    udplink_server_slot& slot = server->slots[client_index];
    // Marks the mapping as held by a connected slot. The disconnect path removes it again by
    // address.
    udplink_encryption_manager_keep(&server->encryption_manager, encryption_mapping_index);
    slot.connected = 1;
    slot.confirmed = 0;
    slot.timeout_seconds = timeout_seconds;
    slot.encryption_mapping_index = encryption_mapping_index;
    slot.client_id = client_id;
    slot.address = *address;
    // Copies exactly UDPLINK_USER_DATA_BYTES, so user_data must hold at least that many.
    std::memcpy(slot.user_data, user_data, UDPLINK_USER_DATA_BYTES);
    slot.last_packet_send_time = server->time;
    slot.last_packet_receive_time = server->time;
    slot.packet_sequence = 0;
    ++server->num_connected_clients;

    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    udplink_address_to_string(address, text);
    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "server accepted client %s %.16llx in slot %d\n", text,
                   static_cast<unsigned long long>(client_id), client_index);

    // The first keep-alive, sent at once, tells the client its slot index and the slot count.
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET,
                                                    static_cast<uint32_t>(client_index),
                                                    static_cast<uint32_t>(server->max_clients)};
    udplink_server_send_client_packet(server, &keep_alive, client_index);

    if (server->config.connect_disconnect_callback) {
        server->config.connect_disconnect_callback(server->config.callback_context, client_index, 1,
                                                   text);
    }
}

void udplink_server_disconnect_client_internal(udplink_server* server, int client_index,
                                               int send_disconnect_packets) {
    if (!udplink_check(server->running) || !valid_client_index(server, client_index) ||
        !udplink_check(server->slots[client_index].connected)) {
        return;
    }
    udplink_server_slot& slot = server->slots[client_index];

    udplink_printf(UDPLINK_LOG_LEVEL_INFO, "server disconnected client %d\n", client_index);
    // The callback runs before the slot is cleared, so it still sees the client's address.
    if (server->config.connect_disconnect_callback) {
        char text[UDPLINK_ADDRESS_TEXT_BYTES];
        udplink_address_to_string(&slot.address, text);
        server->config.connect_disconnect_callback(server->config.callback_context, client_index, 0,
                                                   text);
    }
    if (send_disconnect_packets) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "server sent disconnect packets to client %d\n",
                       client_index);
        // Several copies go out because datagrams can be lost. Each uses the slot's next sequence.
        for (int i = 0; i < UDPLINK_NUM_DISCONNECT_PACKETS; ++i) {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "server sent disconnect packet %d\n", i);
            udplink_connection_disconnect_packet packet{UDPLINK_CONNECTION_DISCONNECT_PACKET};
            udplink_server_send_client_packet(server, &packet, client_index);
        }
    }
    // The mapping is removed by address, so this must run before clear_slot zeroes the address.
    udplink_packet_queue_clear(&slot.packet_queue);
    udplink_replay_protection_reset(&slot.replay_protection);
    udplink_encryption_manager_remove_encryption_mapping(&server->encryption_manager, &slot.address,
                                                         server->time);
    clear_slot(&slot);
    --server->num_connected_clients;
}

void udplink_server_disconnect_client(udplink_server* server, int client_index) {
    if (!valid_client_index(server, client_index) || !udplink_check(server->running)) return;
    if (!server->slots[client_index].connected) return;
    udplink_server_disconnect_client_internal(server, client_index, 1);
}

void udplink_server_disconnect_all_clients(udplink_server* server) {
    udplink_assert(server);
    if (!server->running) return;
    // disconnect_client_internal lowers the count, but the loop bound is max_clients, so every
    // slot is still visited.
    for (int i = 0; i < server->max_clients; ++i) {
        if (server->slots[i].connected) udplink_server_disconnect_client_internal(server, i, 1);
    }
}

void udplink_server_send_packets(udplink_server* server) {
    // Scans stop after the last connected slot: the slots are several KiB
    // apart, so walking all 600 costs more than the datagrams.
    int seen = 0;
    // The scan stops once it has seen as many connected slots as the count records.
    for (int i = 0; i < server->max_clients && seen < server->num_connected_clients; ++i) {
        udplink_server_slot& slot = server->slots[i];
        if (!slot.connected) continue;
        ++seen;
        // A keep-alive goes out only if nothing was sent to the slot for
        // 1/UDPLINK_PACKET_SEND_RATE seconds. Payload sends reset that timer too.
        if (slot.last_packet_send_time + 1.0 / UDPLINK_PACKET_SEND_RATE > server->time) continue;
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "server sent connection keep alive packet to client %d\n", i);
        udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET,
                                                        static_cast<uint32_t>(i),
                                                        static_cast<uint32_t>(server->max_clients)};
        udplink_server_send_client_packet(server, &keep_alive, i);
    }
}

void udplink_server_check_for_timeouts(udplink_server* server) {
    int seen = 0;
    for (int i = 0; i < server->max_clients && seen < server->num_connected_clients; ++i) {
        udplink_server_slot& slot = server->slots[i];
        if (!slot.connected) continue;
        ++seen;
        // A timeout of zero or less means the slot never times out.
        if (slot.timeout_seconds <= 0) continue;
        // With the last receive at 10.0 and a timeout of 5, the client is dropped once time
        // reaches 15.0.
        if (slot.last_packet_receive_time + slot.timeout_seconds > server->time) continue;
        udplink_printf(UDPLINK_LOG_LEVEL_INFO, "server timed out client %d\n", i);
        // A timed-out client gets no disconnect packets.
        udplink_server_disconnect_client_internal(server, i, 0);
        return;  // at most one per update
    }
}

int udplink_server_find_client_index_by_address(const udplink_server* server,
                                                const udplink_address* address) {
    // This scans every slot up to max_clients without stopping early by count.
    for (int i = 0; i < server->max_clients; ++i) {
        if (server->slots[i].connected &&
            udplink_address_equal(&server->slots[i].address, address)) {
            return i;
        }
    }
    return -1;
}

int udplink_server_find_client_index_by_id(const udplink_server* server, uint64_t client_id) {
    int seen = 0;
    for (int i = 0; i < server->max_clients && seen < server->num_connected_clients; ++i) {
        if (!server->slots[i].connected) continue;
        ++seen;
        if (server->slots[i].client_id == client_id) return i;
    }
    return -1;
}

int udplink_server_find_free_client_index(const udplink_server* server) {
    // Returns the lowest unconnected index below max_clients, or -1 when all are taken.
    for (int i = 0; i < server->max_clients; ++i) {
        if (!server->slots[i].connected) return i;
    }
    return -1;
}

int udplink_server_running(const udplink_server* server) {
    udplink_assert(server);
    return server->running;
}

int udplink_server_client_connected(const udplink_server* server, int client_index) {
    return valid_client_index(server, client_index) ? server->slots[client_index].connected : 0;
}

uint64_t udplink_server_client_id(const udplink_server* server, int client_index) {
    return valid_client_index(server, client_index) ? server->slots[client_index].client_id : 0;
}

const udplink_address* udplink_server_client_address(const udplink_server* server,
                                                     int client_index) {
    return valid_client_index(server, client_index) ? &server->slots[client_index].address
                                                    : nullptr;
}

int udplink_server_num_connected_clients(const udplink_server* server) {
    udplink_assert(server);
    return server->num_connected_clients;
}

const void* udplink_server_client_user_data(const udplink_server* server, int client_index) {
    return valid_client_index(server, client_index) ? server->slots[client_index].user_data
                                                    : nullptr;
}

uint16_t udplink_server_get_port(const udplink_server* server) {
    udplink_assert(server);
    // Reports the first address's port; a second address may have its own port.
    return server->address.port;
}

uint64_t udplink_server_next_packet_sequence(const udplink_server* server, int client_index) {
    // Gives the sequence the slot's next packet will use.
    return valid_client_index(server, client_index) ? server->slots[client_index].packet_sequence
                                                    : 0;
}
