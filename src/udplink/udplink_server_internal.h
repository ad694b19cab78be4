// Operations shared by the server's files; not part of the interface.
#pragma once

#include "udplink/udplink_server.h"

int udplink_server_find_client_index_by_address(const udplink_server* server,
                                                const udplink_address* address);
int udplink_server_find_client_index_by_id(const udplink_server* server, uint64_t client_id);
int udplink_server_find_free_client_index(const udplink_server* server);

void udplink_server_reset_connect_token_entries(udplink_server* server);
#define UDPLINK_CONNECT_TOKEN_ACCEPTED 0
#define UDPLINK_CONNECT_TOKEN_ALREADY_USED 1
#define UDPLINK_CONNECT_TOKEN_TABLE_FULL 2
// Records a request's token (its tag) for the address, or refuses it: used
// from another address, connected already, or no entry left to take.
int udplink_server_use_connect_token(udplink_server* server, const udplink_address* address,
                                     const uint8_t* mac, uint64_t client_id,
                                     uint64_t expire_timestamp, uint64_t current_timestamp);
// 1 when a token requested from the address for that client id has not
// connected yet, so that its response may.
int udplink_server_connect_token_waiting(const udplink_server* server,
                                         const udplink_address* address, uint64_t client_id);
void udplink_server_connect_token_connected(udplink_server* server, const udplink_address* address,
                                            uint64_t client_id);

// Denied and challenge packets: the server's global sequence (a range of its
// own) and an explicit key.
void udplink_server_send_global_packet(udplink_server* server, const void* packet,
                                       const udplink_address* to, const uint8_t* packet_key);
// Packets to a connected slot: its own sequence and its mapping's send key.
void udplink_server_send_client_packet(udplink_server* server, const void* packet,
                                       int client_index);

void udplink_server_connect_client(udplink_server* server, int client_index,
                                   const udplink_address* address, uint64_t client_id,
                                   int encryption_mapping_index, int timeout_seconds,
                                   const uint8_t* user_data);
void udplink_server_disconnect_client_internal(udplink_server* server, int client_index,
                                               int send_disconnect_packets);

void udplink_server_receive_packets(udplink_server* server);
void udplink_server_send_packets(udplink_server* server);
void udplink_server_check_for_timeouts(udplink_server* server);
