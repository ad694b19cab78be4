// Operations shared by the client's files; not part of the interface.
#pragma once

#include "udplink/udplink_client.h"

void udplink_client_set_state(udplink_client* client, int client_state);
void udplink_client_reset_before_next_connect(udplink_client* client);
// Moves to a state <= disconnected; does nothing when already there.
void udplink_client_disconnect_internal(udplink_client* client, int destination_state,
                                        int send_disconnect_packets);
// Returns 1 when the token lists another server and the client moved to it.
int udplink_client_connect_to_next_server(udplink_client* client);
void udplink_client_send_packet_to_server(udplink_client* client, const void* packet);
