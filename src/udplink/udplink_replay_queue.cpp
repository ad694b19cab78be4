// Replay protection window and the per-connection receive queue.
#include <cstring>

#include "udplink/udplink_packet.h"

namespace {
// Marks a window entry that holds no sequence yet, so a freshly reset window never reports
// sequence 0 as already received.
constexpr uint64_t kEmpty = ~0ULL;
}

void udplink_replay_protection_reset(udplink_replay_protection* replay_protection) {
    udplink_assert(replay_protection);
    replay_protection->most_recent_sequence = 0;
    // After a reset no sequence counts as received, and most_recent_sequence of 0 rejects nothing
    // by age.
    for (uint64_t& entry : replay_protection->received_packet) entry = kEmpty;
}

int udplink_replay_protection_packet_already_received(
    const udplink_replay_protection* replay_protection, uint64_t sequence) {
    udplink_assert(replay_protection);
    // Sequences a whole window or more behind the newest are refused without looking at their
    // entry, since that entry may since have been reused. With a window of N and newest 1000,
    // sequence 1000-N is refused, while 1001-N is checked below.
    if (sequence + UDPLINK_REPLAY_PROTECTION_BUFFER_SIZE <=
        replay_protection->most_recent_sequence) {
        return 1;
    }
    // Sequences N apart share one entry, where N is the window size.
    uint64_t entry =
        replay_protection->received_packet[sequence % UDPLINK_REPLAY_PROTECTION_BUFFER_SIZE];
    // An entry at or above the sequence means that sequence or a later one with the same entry was
    // recorded. With N of 256 and the entry holding 5, sequence 261 passes because 5 < 261.
    return entry != kEmpty && entry >= sequence;
}

void udplink_replay_protection_advance_sequence(udplink_replay_protection* replay_protection,
                                                uint64_t sequence) {
    udplink_assert(replay_protection);
    // The newest mark only moves forward, so a late packet inside the window does not shrink it.
    if (sequence > replay_protection->most_recent_sequence) {
        replay_protection->most_recent_sequence = sequence;
    }
    replay_protection->received_packet[sequence % UDPLINK_REPLAY_PROTECTION_BUFFER_SIZE] = sequence;
}

void udplink_packet_queue_init(udplink_packet_queue* queue, void* allocator_context,
                               void (*free_function)(void* context, void* pointer)) {
    udplink_assert(queue);
    queue->allocator_context = allocator_context;
    // A null free function falls back to the default, so clear and push can call it without
    // checking.
    queue->free_function = free_function ? free_function : udplink_default_free_function;
    queue->num_packets = 0;
    queue->start_index = 0;
    std::memset(queue->packet_data, 0, sizeof(queue->packet_data));
    std::memset(queue->packet_sequence, 0, sizeof(queue->packet_sequence));
}

void udplink_packet_queue_clear(udplink_packet_queue* queue) {
    udplink_assert(queue);
    // Only live entries are walked, from start_index with wraparound. The queue owns every pushed
    // packet until it is popped.
    for (int i = 0; i < queue->num_packets; ++i) {
        int index = (queue->start_index + i) % UDPLINK_PACKET_QUEUE_SIZE;
        queue->free_function(queue->allocator_context, queue->packet_data[index]);
        queue->packet_data[index] = nullptr;
    }
    queue->num_packets = 0;
    queue->start_index = 0;
}

int udplink_packet_queue_push(udplink_packet_queue* queue, void* packet_data,
                              uint64_t packet_sequence) {
    udplink_assert(queue);
    udplink_assert(packet_data);
    // A full queue still takes ownership and frees the packet, so the caller must not touch
    // packet_data after a 0 return.
    if (queue->num_packets == UDPLINK_PACKET_QUEUE_SIZE) {
        queue->free_function(queue->allocator_context, packet_data);
        return 0;
    }
    // The tail wraps: with N slots, start N-2 and 3 packets, the new entry goes to index 1.
    int index = (queue->start_index + queue->num_packets) % UDPLINK_PACKET_QUEUE_SIZE;
    queue->packet_data[index] = packet_data;
    queue->packet_sequence[index] = packet_sequence;
    ++queue->num_packets;
    return 1;
}

void* udplink_packet_queue_pop(udplink_packet_queue* queue, uint64_t* packet_sequence) {
    udplink_assert(queue);
    // An empty queue leaves *packet_sequence unchanged.
    if (queue->num_packets == 0) return nullptr;
    void* packet = queue->packet_data[queue->start_index];
    // Ownership passes to the caller. Nulling the entry keeps clear from freeing it.
    queue->packet_data[queue->start_index] = nullptr;
    if (packet_sequence) *packet_sequence = queue->packet_sequence[queue->start_index];
    queue->start_index = (queue->start_index + 1) % UDPLINK_PACKET_QUEUE_SIZE;
    --queue->num_packets;
    return packet;
}
