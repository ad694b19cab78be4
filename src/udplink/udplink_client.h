// The client: connects to one of the servers listed in a connect token,
// completes the handshake, keeps the connection alive and exchanges payloads.
// One thread at a time drives a client (see udplink.h). A connect token
// serves one connection: once it has connected, servers refuse it.
#pragma once

#include <cstdint>

#include "udplink/udplink.h"
#include "udplink/udplink_packet.h"
#include "udplink/udplink_socket.h"
#include "udplink/udplink_token.h"

#define UDPLINK_CLIENT_STATE_CONNECT_TOKEN_EXPIRED -6
#define UDPLINK_CLIENT_STATE_INVALID_CONNECT_TOKEN -5
#define UDPLINK_CLIENT_STATE_CONNECTION_TIMED_OUT -4
#define UDPLINK_CLIENT_STATE_CONNECTION_RESPONSE_TIMED_OUT -3
#define UDPLINK_CLIENT_STATE_CONNECTION_REQUEST_TIMED_OUT -2
#define UDPLINK_CLIENT_STATE_CONNECTION_DENIED -1
#define UDPLINK_CLIENT_STATE_DISCONNECTED 0
#define UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST 1
#define UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE 2
#define UDPLINK_CLIENT_STATE_CONNECTED 3

struct udplink_client_config {
    void* allocator_context;
    void* (*allocate_function)(void* context, uint64_t bytes);
    void (*free_function)(void* context, void* pointer);
    void* callback_context;
    // Optional; called on every state change.
    void (*state_change_callback)(void* context, int previous_state, int current_state);
};

void udplink_default_client_config(udplink_client_config* config);

struct udplink_client {
    udplink_client_config config;
    int state;
    double time;
    double connect_start_time;
    double last_packet_send_time;
    double last_packet_receive_time;
    int should_disconnect;
    int should_disconnect_state;
    uint64_t sequence;
    int client_index;
    int max_clients;
    int server_address_index;
    udplink_address address;
    udplink_address server_address;
    udplink_connect_token connect_token;
    udplink_socket socket_ipv4;
    udplink_socket socket_ipv6;
    uint8_t context_send_key[UDPLINK_KEY_BYTES];     // client to server
    uint8_t context_receive_key[UDPLINK_KEY_BYTES];  // server to client
    uint64_t challenge_token_sequence;
    uint8_t challenge_token_data[UDPLINK_CHALLENGE_TOKEN_BYTES];
    udplink_replay_protection replay_protection;
    udplink_packet_queue packet_queue;
};

udplink_client* udplink_client_create_overload(const char* address1_string,
                                               const char* address2_string,
                                               const udplink_client_config* config, double time);
udplink_client* udplink_client_create(const char* address_string,
                                      const udplink_client_config* config, double time);
void udplink_client_destroy(udplink_client* client);

void udplink_client_connect(udplink_client* client, const uint8_t* connect_token);
void udplink_client_update(udplink_client* client, double time);
void udplink_client_disconnect(udplink_client* client);

// Sends one payload (1..UDPLINK_MAX_PAYLOAD_BYTES); does nothing unless connected.
void udplink_client_send_packet(udplink_client* client, const uint8_t* packet_data,
                                int packet_bytes);
// The oldest payload, or null; free it with udplink_client_free_packet.
uint8_t* udplink_client_receive_packet(udplink_client* client, int* packet_bytes,
                                       uint64_t* packet_sequence);
void udplink_client_free_packet(udplink_client* client, void* packet);

const char* udplink_client_state_name(int client_state);
int udplink_client_state(const udplink_client* client);
int udplink_client_index(const udplink_client* client);
int udplink_client_max_clients(const udplink_client* client);
uint16_t udplink_client_get_port(const udplink_client* client);
const udplink_address* udplink_client_server_address(const udplink_client* client);
uint64_t udplink_client_next_packet_sequence(const udplink_client* client);
