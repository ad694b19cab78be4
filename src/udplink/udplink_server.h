// The server: accepts up to 600 clients on one UDP port, runs the
// request/challenge/response handshake, keeps connections alive, times them
// out and queues the payloads each client sends. One thread at a time drives
// a server (see udplink.h).
#pragma once

#include <cstdint>

#include "udplink/udplink.h"
#include "udplink/udplink_encryption_manager.h"
#include "udplink/udplink_packet.h"
#include "udplink/udplink_socket.h"

struct udplink_server_config {
    uint64_t protocol_id;
    uint8_t private_key[UDPLINK_KEY_BYTES];
    void* allocator_context;
    void* (*allocate_function)(void* context, uint64_t bytes);
    void (*free_function)(void* context, void* pointer);
    void* callback_context;
    // Called with connected 1 on accept and 0 on every disconnect.
    void (*connect_disconnect_callback)(void* context, int client_index, int connected,
                                        const char* client_address);
    // Wall-clock seconds for token expiry; null means the system clock.
    uint64_t (*timestamp_function)();
};

void udplink_default_server_config(udplink_server_config* config);

struct udplink_server_slot {
    int connected;
    int timeout_seconds;
    int loopback;
    int confirmed;
    int encryption_mapping_index;  // -1 when none
    uint64_t client_id;
    uint64_t packet_sequence;
    double last_packet_send_time;
    double last_packet_receive_time;
    uint8_t user_data[UDPLINK_USER_DATA_BYTES];
    udplink_replay_protection replay_protection;
    udplink_address address;
    udplink_packet_queue packet_queue;
};

struct udplink_connect_token_entry {
    double time;
    uint64_t expire_timestamp;  // wall-clock second the token expires
    uint64_t client_id;
    int connected;  // the token made a connection and is refused from now on
    uint8_t mac[UDPLINK_MAC_BYTES];
    udplink_address address;
};

// Allocated in one block with every table sized for UDPLINK_MAX_CLIENTS.
struct udplink_server {
    udplink_server_config config;
    udplink_address address;
    udplink_address address2;  // type NONE when the server has one address
    char address_string[UDPLINK_ADDRESS_TEXT_BYTES];
    udplink_socket socket_ipv4;
    udplink_socket socket_ipv6;
    int running;
    int max_clients;
    int num_connected_clients;
    double time;
    uint64_t global_sequence;  // denied and challenge packets: upper half of the range
    uint64_t challenge_sequence;
    uint8_t challenge_key[UDPLINK_KEY_BYTES];
    udplink_server_slot slots[UDPLINK_MAX_CLIENTS];
    udplink_connect_token_entry connect_token_entries[UDPLINK_MAX_CONNECT_TOKEN_ENTRIES];
    udplink_encryption_manager encryption_manager;
};

udplink_server* udplink_server_create_overload(const char* server_address1_string,
                                               const char* server_address2_string,
                                               const udplink_server_config* config, double time);
udplink_server* udplink_server_create(const char* server_address_string,
                                      const udplink_server_config* config, double time);
void udplink_server_destroy(udplink_server* server);

void udplink_server_start(udplink_server* server, int max_clients);
void udplink_server_stop(udplink_server* server);
void udplink_server_update(udplink_server* server, double time);

// Sends one payload (1..UDPLINK_MAX_PAYLOAD_BYTES) to a connected client.
void udplink_server_send_packet(udplink_server* server, int client_index,
                                const uint8_t* packet_data, int packet_bytes);
// The oldest payload of that client, or null; free it with udplink_server_free_packet.
uint8_t* udplink_server_receive_packet(udplink_server* server, int client_index, int* packet_bytes,
                                       uint64_t* packet_sequence);
void udplink_server_free_packet(udplink_server* server, void* packet);

void udplink_server_disconnect_client(udplink_server* server, int client_index);
void udplink_server_disconnect_all_clients(udplink_server* server);

int udplink_server_running(const udplink_server* server);
int udplink_server_client_connected(const udplink_server* server, int client_index);
uint64_t udplink_server_client_id(const udplink_server* server, int client_index);
const udplink_address* udplink_server_client_address(const udplink_server* server,
                                                     int client_index);
int udplink_server_num_connected_clients(const udplink_server* server);
const void* udplink_server_client_user_data(const udplink_server* server, int client_index);
uint16_t udplink_server_get_port(const udplink_server* server);
uint64_t udplink_server_next_packet_sequence(const udplink_server* server, int client_index);
