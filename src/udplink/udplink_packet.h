// The seven packet types: wire format, encryption, replay protection and the
// per-connection receive queue.
#pragma once

#include <cstdint>

#include "udplink/udplink.h"

#define UDPLINK_CONNECTION_REQUEST_PACKET 0
#define UDPLINK_CONNECTION_DENIED_PACKET 1
#define UDPLINK_CONNECTION_CHALLENGE_PACKET 2
#define UDPLINK_CONNECTION_RESPONSE_PACKET 3
#define UDPLINK_CONNECTION_KEEP_ALIVE_PACKET 4
#define UDPLINK_CONNECTION_PAYLOAD_PACKET 5
#define UDPLINK_CONNECTION_DISCONNECT_PACKET 6
#define UDPLINK_CONNECTION_NUM_PACKETS 7

#define UDPLINK_CONNECTION_REQUEST_PACKET_BYTES 1078

struct udplink_connection_request_packet {
    uint8_t packet_type;
    uint8_t version_info[UDPLINK_VERSION_INFO_BYTES];
    uint64_t protocol_id;
    uint64_t connect_token_expire_timestamp;
    uint8_t connect_token_nonce[UDPLINK_CONNECT_TOKEN_NONCE_BYTES];
    uint8_t connect_token_data[UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES];
};

struct udplink_connection_denied_packet {
    uint8_t packet_type;
};

// Challenge and response carry the same fields.
struct udplink_connection_challenge_packet {
    uint8_t packet_type;
    uint64_t challenge_token_sequence;
    uint8_t challenge_token_data[UDPLINK_CHALLENGE_TOKEN_BYTES];
};
using udplink_connection_response_packet = udplink_connection_challenge_packet;

struct udplink_connection_keep_alive_packet {
    uint8_t packet_type;
    uint32_t client_index;
    uint32_t max_clients;
};

// The payload bytes follow the record in the same allocation.
struct udplink_connection_payload_packet {
    uint8_t packet_type;
    uint32_t payload_bytes;
    uint8_t* payload_data;
};

struct udplink_connection_disconnect_packet {
    uint8_t packet_type;
};

// Allocates a payload record with room for `payload_bytes`; null on failure.
udplink_connection_payload_packet* udplink_create_payload_packet(
    int payload_bytes, void* allocator_context,
    void* (*allocate_function)(void* context, uint64_t bytes));
// The record that owns the payload bytes returned by the receive operations.
udplink_connection_payload_packet* udplink_payload_packet_from_data(uint8_t* payload_data);

// Smallest count of bytes (1..8) that holds the sequence.
int udplink_sequence_number_bytes_required(uint64_t sequence);

// Returns the bytes written, 0 if encryption failed.
int udplink_write_packet(const void* packet, uint8_t* buffer, int buffer_length, uint64_t sequence,
                         const uint8_t* write_packet_key, uint64_t protocol_id);

struct udplink_replay_protection {
    uint64_t most_recent_sequence;
    uint64_t received_packet[UDPLINK_REPLAY_PROTECTION_BUFFER_SIZE];
};

void udplink_replay_protection_reset(udplink_replay_protection* replay_protection);
// Pure test: 1 when the sequence is too old or was seen already.
int udplink_replay_protection_packet_already_received(
    const udplink_replay_protection* replay_protection, uint64_t sequence);
// Records a sequence; called only once the packet has authenticated.
void udplink_replay_protection_advance_sequence(udplink_replay_protection* replay_protection,
                                                uint64_t sequence);

// Returns a packet record (freed by the caller) or null with a debug line.
// `allowed_packets` holds one flag per packet type.
void* udplink_read_packet(uint8_t* buffer, int buffer_length, uint64_t* sequence,
                          const uint8_t* read_packet_key, uint64_t protocol_id,
                          uint64_t current_timestamp, const uint8_t* private_key,
                          const uint8_t* allowed_packets,
                          udplink_replay_protection* replay_protection, void* allocator_context,
                          void* (*allocate_function)(void* context, uint64_t bytes));

struct udplink_packet_queue {
    void* allocator_context;
    void (*free_function)(void* context, void* pointer);
    int num_packets;
    int start_index;
    void* packet_data[UDPLINK_PACKET_QUEUE_SIZE];
    uint64_t packet_sequence[UDPLINK_PACKET_QUEUE_SIZE];
};

void udplink_packet_queue_init(udplink_packet_queue* queue, void* allocator_context,
                               void (*free_function)(void* context, void* pointer));
void udplink_packet_queue_clear(udplink_packet_queue* queue);
// Returns 1, or 0 after freeing the packet when the queue is full.
int udplink_packet_queue_push(udplink_packet_queue* queue, void* packet_data,
                              uint64_t packet_sequence);
// Returns the oldest packet or null.
void* udplink_packet_queue_pop(udplink_packet_queue* queue, uint64_t* packet_sequence);
