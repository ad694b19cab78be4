// Non-blocking UDP sockets bound to the any-address.
#pragma once

#include <cstdint>

#include "udplink/udplink_address.h"

#define UDPLINK_SOCKET_MAX_BATCH 8

#define UDPLINK_SOCKET_ERROR_NONE 0
#define UDPLINK_SOCKET_ERROR_CREATE_FAILED 1
#define UDPLINK_SOCKET_ERROR_SET_NON_BLOCKING_FAILED 2
#define UDPLINK_SOCKET_ERROR_SOCKOPT_IPV6_ONLY_FAILED 3
#define UDPLINK_SOCKET_ERROR_SOCKOPT_SNDBUF_FAILED 4
#define UDPLINK_SOCKET_ERROR_SOCKOPT_RCVBUF_FAILED 5
#define UDPLINK_SOCKET_ERROR_BIND_IPV4_FAILED 6
#define UDPLINK_SOCKET_ERROR_BIND_IPV6_FAILED 7
#define UDPLINK_SOCKET_ERROR_GET_SOCKNAME_IPV4_FAILED 8
#define UDPLINK_SOCKET_ERROR_GET_SOCKNAME_IPV6_FAILED 9

struct udplink_socket {
    udplink_address address;
    int handle;  // -1 when closed
};

// Returns UDPLINK_SOCKET_ERROR_NONE or the error code after logging it.
int udplink_socket_create(udplink_socket* socket, udplink_address* address, int send_buffer_size,
                          int receive_buffer_size);
void udplink_socket_send_packet(udplink_socket* socket, const udplink_address* to,
                                const void* packet_data, int packet_bytes);
// Returns the byte count, or 0 when nothing is waiting.
int udplink_socket_receive_packet(udplink_socket* socket, udplink_address* from, void* packet_data,
                                  int max_packet_size);
// Batch receive: up to `max_packets` datagrams into consecutive buffers of
// `packet_stride` bytes, with their senders and sizes, in one system call.
// Returns the count; `*maybe_more` is set when the batch was filled, so the
// socket may hold more.
int udplink_socket_receive_packets(udplink_socket* socket, udplink_address* from,
                                   uint8_t* packet_data, int packet_stride, int* packet_bytes,
                                   int max_packets, int* maybe_more);
void udplink_socket_destroy(udplink_socket* socket);
