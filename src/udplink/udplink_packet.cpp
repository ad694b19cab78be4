// Writing and reading packets. Every datagram read here is untrusted: all
// lengths are checked before a byte is touched.
#include "udplink/udplink_packet.h"

#include <sodium.h>

#include <cstring>

#include "udplink/udplink_bytes.h"
#include "udplink/udplink_token.h"

using namespace udplink_bytes;

namespace {

// An 8-byte token sequence followed by the token bytes. Challenge and response packets share this
// layout.
constexpr int kChallengeBodyBytes = 8 + UDPLINK_CHALLENGE_TOKEN_BYTES;
// Two 32-bit fields: client_index and max_clients.
constexpr int kKeepAliveBodyBytes = 8;
// The version string, an 8-byte protocol id and the 1-byte prefix.
constexpr int kAssociatedDataBytes = UDPLINK_VERSION_INFO_BYTES + 8 + 1;

// Builds the AEAD nonce from 4 zero bytes and the 64-bit sequence. The nonce depends only on the
// sequence, so a sender must not repeat a sequence under one key.
void packet_nonce(uint64_t sequence, uint8_t* nonce) {
    uint8_t* p = nonce;
    write_uint32(&p, 0);
    write_uint64(&p, sequence);
}

// These bytes are authenticated but never sent. A receiver whose version, protocol id or copy of
// the prefix (type and sequence length) differs fails to decrypt.
void associated_data(uint64_t protocol_id, uint8_t prefix, uint8_t* data) {
    uint8_t* p = data;
    write_bytes(&p, reinterpret_cast<const uint8_t*>(UDPLINK_VERSION_INFO),
                UDPLINK_VERSION_INFO_BYTES);
    write_uint64(&p, protocol_id);
    write_uint8(&p, prefix);
}

// Writes the request unencrypted at this layer: a type byte, the version, the protocol id, the
// expiry, the nonce and the connect token data as the packet already holds it. The buffer must
// hold the full fixed size. The result is the number of bytes written.
int write_request(const udplink_connection_request_packet* packet, uint8_t* buffer,
                  int buffer_length) {
    if (!udplink_check(buffer_length >= UDPLINK_CONNECTION_REQUEST_PACKET_BYTES)) return 0;
    uint8_t* p = buffer;
    write_uint8(&p, UDPLINK_CONNECTION_REQUEST_PACKET);
    write_bytes(&p, packet->version_info, UDPLINK_VERSION_INFO_BYTES);
    write_uint64(&p, packet->protocol_id);
    write_uint64(&p, packet->connect_token_expire_timestamp);
    write_bytes(&p, packet->connect_token_nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
    write_bytes(&p, packet->connect_token_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    return static_cast<int>(p - buffer);
}

// Length of the plaintext body for a type. Denied, disconnect and any other type have an empty
// body. A payload's length comes from its record.
int body_bytes(const void* packet, uint8_t type) {
    switch (type) {
        case UDPLINK_CONNECTION_CHALLENGE_PACKET:
        case UDPLINK_CONNECTION_RESPONSE_PACKET:
            return kChallengeBodyBytes;
        case UDPLINK_CONNECTION_KEEP_ALIVE_PACKET:
            return kKeepAliveBodyBytes;
        case UDPLINK_CONNECTION_PAYLOAD_PACKET:
            return static_cast<int>(
                static_cast<const udplink_connection_payload_packet*>(packet)->payload_bytes);
        default:
            return 0;
    }
}

// Writes the plaintext body in the layout that body_bytes sizes and make_record parses back.
void write_body(const void* packet, uint8_t type, uint8_t** p) {
    if (type == UDPLINK_CONNECTION_CHALLENGE_PACKET || type == UDPLINK_CONNECTION_RESPONSE_PACKET) {
        auto* challenge = static_cast<const udplink_connection_challenge_packet*>(packet);
        write_uint64(p, challenge->challenge_token_sequence);
        write_bytes(p, challenge->challenge_token_data, UDPLINK_CHALLENGE_TOKEN_BYTES);
    } else if (type == UDPLINK_CONNECTION_KEEP_ALIVE_PACKET) {
        auto* keep_alive = static_cast<const udplink_connection_keep_alive_packet*>(packet);
        write_uint32(p, keep_alive->client_index);
        write_uint32(p, keep_alive->max_clients);
    } else if (type == UDPLINK_CONNECTION_PAYLOAD_PACKET) {
        auto* payload = static_cast<const udplink_connection_payload_packet*>(packet);
        write_bytes(p, payload->payload_data, static_cast<int>(payload->payload_bytes));
    }
}

// Indexed by type, so the table order must follow the type numbering. Out-of-range types log as
// unknown.
const char* packet_name(uint8_t type) {
    static const char* const names[] = {"connection request",    "connection denied",
                                        "connection challenge",  "connection response",
                                        "connection keep alive", "connection payload",
                                        "connection disconnect"};
    return type < UDPLINK_CONNECTION_NUM_PACKETS ? names[type] : "unknown";
}

// Zeroes the new record so every field it does not set reads as 0. On allocation failure it logs
// and returns null.
void* allocate_record(uint8_t type, uint64_t bytes, void* context,
                      void* (*allocate_function)(void*, uint64_t)) {
    void* record = allocate_function(context, bytes);
    if (!record) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored %s packet. could not allocate packet struct\n", packet_name(type));
        return nullptr;
    }
    std::memset(record, 0, static_cast<size_t>(bytes));
    return record;
}

// Cheap checks run first: whether the type is allowed, the exact length, the key, the version, the
// protocol id and the expiry. Decryption comes last. An expiry equal to the current timestamp
// already counts as expired, so with both at 100 the request is ignored.
void* read_request(uint8_t* buffer, int buffer_length, uint64_t protocol_id,
                   uint64_t current_timestamp, const uint8_t* private_key,
                   const uint8_t* allowed_packets, void* allocator_context,
                   void* (*allocate_function)(void*, uint64_t)) {
    if (!allowed_packets[UDPLINK_CONNECTION_REQUEST_PACKET]) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection request packet. packet type is not allowed\n");
        return nullptr;
    }
    if (buffer_length != UDPLINK_CONNECTION_REQUEST_PACKET_BYTES) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection request packet. bad packet length (expected %d, got "
                       "%d)\n",
                       UDPLINK_CONNECTION_REQUEST_PACKET_BYTES, buffer_length);
        return nullptr;
    }
    if (!private_key) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection request packet. no private key\n");
        return nullptr;
    }
    // Skips the type byte.
    const uint8_t* p = buffer + 1;
    uint8_t version_info[UDPLINK_VERSION_INFO_BYTES];
    read_bytes(&p, version_info, UDPLINK_VERSION_INFO_BYTES);
    if (std::memcmp(version_info, UDPLINK_VERSION_INFO, UDPLINK_VERSION_INFO_BYTES) != 0) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection request packet. bad version info\n");
        return nullptr;
    }
    uint64_t packet_protocol_id = read_uint64(&p);
    if (packet_protocol_id != protocol_id) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection request packet. wrong protocol id. expected %.16llx, "
                       "got %.16llx\n",
                       static_cast<unsigned long long>(protocol_id),
                       static_cast<unsigned long long>(packet_protocol_id));
        return nullptr;
    }
    uint64_t expire_timestamp = read_uint64(&p);
    if (expire_timestamp <= current_timestamp) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection request packet. connect token expired\n");
        return nullptr;
    }
    uint8_t nonce[UDPLINK_CONNECT_TOKEN_NONCE_BYTES];
    read_bytes(&p, nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
    // Turns the read cursor back into a writable pointer into the buffer, because the token is
    // decrypted in place.
    uint8_t* token_data = buffer + (p - buffer);
    // The version, protocol id and expiry are passed in for authentication, so editing those clear
    // header fields makes decryption fail.
    if (!udplink_decrypt_connect_token_private(token_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES,
                                               version_info, protocol_id, expire_timestamp, nonce,
                                               private_key)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection request packet. connect token failed to decrypt\n");
        return nullptr;
    }
    // The record copies the decrypted token. If allocation fails, null is returned, yet the buffer
    // is still wiped below.
    auto* packet = static_cast<udplink_connection_request_packet*>(allocate_record(
        UDPLINK_CONNECTION_REQUEST_PACKET, sizeof(udplink_connection_request_packet),
        allocator_context, allocate_function));
    if (packet) {
        packet->packet_type = UDPLINK_CONNECTION_REQUEST_PACKET;
        std::memcpy(packet->version_info, version_info, UDPLINK_VERSION_INFO_BYTES);
        packet->protocol_id = packet_protocol_id;
        packet->connect_token_expire_timestamp = expire_timestamp;
        std::memcpy(packet->connect_token_nonce, nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
        std::memcpy(packet->connect_token_data, token_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    }
    // The token was decrypted in place; its keys live on only in the record.
    sodium_memzero(token_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    return packet;
}

// Every fixed-size type must decrypt to exactly its body length. Payloads are checked separately,
// and any other type passes.
bool wrong_size(uint8_t type, int decrypted_bytes) {
    switch (type) {
        case UDPLINK_CONNECTION_DENIED_PACKET:
        case UDPLINK_CONNECTION_DISCONNECT_PACKET:
            return decrypted_bytes != 0;
        case UDPLINK_CONNECTION_CHALLENGE_PACKET:
        case UDPLINK_CONNECTION_RESPONSE_PACKET:
            return decrypted_bytes != kChallengeBodyBytes;
        case UDPLINK_CONNECTION_KEEP_ALIVE_PACKET:
            return decrypted_bytes != kKeepAliveBodyBytes;
        default:
            return false;
    }
}

// body is the decrypted plaintext still in the receive buffer. Its length has already been checked
// for the type, so the fixed-size reads below stay in bounds.
void* make_record(uint8_t type, const uint8_t* body, int body_bytes, void* allocator_context,
                  void* (*allocate_function)(void*, uint64_t)) {
    const uint8_t* p = body;
    if (type == UDPLINK_CONNECTION_PAYLOAD_PACKET) {
        auto* packet =
            udplink_create_payload_packet(body_bytes, allocator_context, allocate_function);
        if (!packet) {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "ignored connection payload packet. could not allocate packet struct\n");
            return nullptr;
        }
        std::memcpy(packet->payload_data, body, static_cast<size_t>(body_bytes));
        return packet;
    }
    if (type == UDPLINK_CONNECTION_CHALLENGE_PACKET || type == UDPLINK_CONNECTION_RESPONSE_PACKET) {
        auto* packet = static_cast<udplink_connection_challenge_packet*>(
            allocate_record(type, sizeof(udplink_connection_challenge_packet), allocator_context,
                            allocate_function));
        if (!packet) return nullptr;
        packet->packet_type = type;
        packet->challenge_token_sequence = read_uint64(&p);
        read_bytes(&p, packet->challenge_token_data, UDPLINK_CHALLENGE_TOKEN_BYTES);
        return packet;
    }
    if (type == UDPLINK_CONNECTION_KEEP_ALIVE_PACKET) {
        auto* packet = static_cast<udplink_connection_keep_alive_packet*>(
            allocate_record(type, sizeof(udplink_connection_keep_alive_packet), allocator_context,
                            allocate_function));
        if (!packet) return nullptr;
        packet->packet_type = type;
        packet->client_index = read_uint32(&p);
        packet->max_clients = read_uint32(&p);
        return packet;
    }
    // Denied and disconnect records hold only their type.
    auto* packet = static_cast<uint8_t*>(allocate_record(
        type, sizeof(udplink_connection_denied_packet), allocator_context, allocate_function));
    if (packet) *packet = type;
    return packet;
}

// Only these types are checked against and recorded in the replay window. Challenge, response and
// denied packets bypass it.
bool replay_protected(uint8_t type) {
    return type == UDPLINK_CONNECTION_KEEP_ALIVE_PACKET ||
           type == UDPLINK_CONNECTION_PAYLOAD_PACKET ||
           type == UDPLINK_CONNECTION_DISCONNECT_PACKET;
}

}  // namespace

// Allocates the header and data in one block, with payload_data pointing just past the header.
// Sizes from 0 to UDPLINK_MAX_PACKET_BYTES are accepted, and a null allocator falls back to the
// default.
udplink_connection_payload_packet* udplink_create_payload_packet(
    int payload_bytes, void* allocator_context,
    void* (*allocate_function)(void* context, uint64_t bytes)) {
    if (!udplink_check(payload_bytes >= 0) ||
        !udplink_check(payload_bytes <= UDPLINK_MAX_PACKET_BYTES)) {
        return nullptr;
    }
    if (!allocate_function) allocate_function = udplink_default_allocate_function;
    auto* packet = static_cast<udplink_connection_payload_packet*>(allocate_function(
        allocator_context, sizeof(udplink_connection_payload_packet) + payload_bytes));
    if (!packet) return nullptr;
    packet->packet_type = UDPLINK_CONNECTION_PAYLOAD_PACKET;
    packet->payload_bytes = static_cast<uint32_t>(payload_bytes);
    packet->payload_data = reinterpret_cast<uint8_t*>(packet + 1);
    return packet;
}

// Inverse of udplink_create_payload_packet: it steps back one header from the data pointer. It
// holds only for pointers made that way.
udplink_connection_payload_packet* udplink_payload_packet_from_data(uint8_t* payload_data) {
    udplink_assert(payload_data);
    return reinterpret_cast<udplink_connection_payload_packet*>(payload_data) - 1;
}

// Least number of low-order bytes that holds the sequence, from 1 to 8. 0 and 255 need 1 byte, 256
// needs 2, and 0x10000 needs 3.
int udplink_sequence_number_bytes_required(uint64_t sequence) {
    int bytes = 1;
    while (bytes < 8 && (sequence >> (8 * bytes)) != 0) ++bytes;
    return bytes;
}

// Wire layout: the prefix byte, the sequence written low byte first, then the encrypted body
// followed by its MAC. Requests take the unencrypted path, so they need no key.
int udplink_write_packet(const void* packet, uint8_t* buffer, int buffer_length, uint64_t sequence,
                         const uint8_t* write_packet_key, uint64_t protocol_id) {
    if (!udplink_check(packet) || !udplink_check(buffer)) return 0;
    uint8_t type = *static_cast<const uint8_t*>(packet);
    if (type == UDPLINK_CONNECTION_REQUEST_PACKET) {
        return write_request(static_cast<const udplink_connection_request_packet*>(packet), buffer,
                             buffer_length);
    }
    if (!udplink_check(type < UDPLINK_CONNECTION_NUM_PACKETS) || !udplink_check(write_packet_key)) {
        return 0;
    }

    int sequence_bytes = udplink_sequence_number_bytes_required(sequence);
    int body = body_bytes(packet, type);
    // Computed in 64 bits so that a large payload length cannot overflow the sum. For sequence 300
    // (2 bytes) and a keep-alive body of 8, the buffer needs 11 plus the MAC bytes.
    int64_t needed = int64_t{1} + sequence_bytes + body + UDPLINK_MAC_BYTES;
    if (!udplink_check(body >= 0) || !udplink_check(buffer_length >= needed)) return 0;

    // The low nibble holds the type and the high nibble the sequence byte count. With 8 sequence
    // bytes the high nibble is 8, which still fits in the byte.
    uint8_t prefix = static_cast<uint8_t>(type | (sequence_bytes << 4));
    uint8_t* p = buffer;
    write_uint8(&p, prefix);
    for (int i = 0; i < sequence_bytes; ++i)
        write_uint8(&p, static_cast<uint8_t>(sequence >> (8 * i)));
    uint8_t* encrypted_start = p;
    write_body(packet, type, &p);

    uint8_t ad[kAssociatedDataBytes];
    associated_data(protocol_id, prefix, ad);
    uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    packet_nonce(sequence, nonce);
    unsigned long long encrypted_bytes = 0;
    // Encrypts in place and appends the tag after the body, so the returned length is the prefix,
    // sequence and body bytes plus the MAC.
    if (crypto_aead_chacha20poly1305_ietf_encrypt(
            encrypted_start, &encrypted_bytes, encrypted_start, static_cast<size_t>(body), ad,
            sizeof(ad), nullptr, nonce, write_packet_key) != 0) {
        return 0;
    }
    return static_cast<int>(encrypted_start - buffer) + static_cast<int>(encrypted_bytes);
}

// *sequence is cleared first, so every rejected packet leaves it at 0. A packet is accepted only
// after its length, type, permission, replay and authentication checks all pass.
void* udplink_read_packet(uint8_t* buffer, int buffer_length, uint64_t* sequence,
                          const uint8_t* read_packet_key, uint64_t protocol_id,
                          uint64_t current_timestamp, const uint8_t* private_key,
                          const uint8_t* allowed_packets,
                          udplink_replay_protection* replay_protection, void* allocator_context,
                          void* (*allocate_function)(void* context, uint64_t bytes)) {
    udplink_assert(sequence);
    udplink_assert(allowed_packets);
    if (!allocate_function) allocate_function = udplink_default_allocate_function;
    *sequence = 0;

    if (!buffer || buffer_length < 1) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "ignored packet. buffer length is less than 1\n");
        return nullptr;
    }
    // A request is recognised only when the whole first byte equals its type, which means a high
    // nibble of zero.
    uint8_t prefix = buffer[0];
    if (prefix == UDPLINK_CONNECTION_REQUEST_PACKET) {
        return read_request(buffer, buffer_length, protocol_id, current_timestamp, private_key,
                            allowed_packets, allocator_context, allocate_function);
    }

    if (!read_packet_key) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored encrypted packet. no read packet key for this address\n");
        return nullptr;
    }
    // Smallest possible encrypted packet: a prefix, one sequence byte and a MAC.
    if (buffer_length < 1 + 1 + UDPLINK_MAC_BYTES) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored encrypted packet. packet is too small to be valid (%d bytes)\n",
                       buffer_length);
        return nullptr;
    }
    uint8_t type = prefix & 0xF;
    // Type 0 is only valid as the unencrypted request with a zero prefix.
    if (type == UDPLINK_CONNECTION_REQUEST_PACKET || type >= UDPLINK_CONNECTION_NUM_PACKETS) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored encrypted packet. packet type %d is invalid\n", type);
        return nullptr;
    }
    if (!allowed_packets[type]) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored encrypted packet. packet type %d is not allowed\n", type);
        return nullptr;
    }
    // Prefix 0x25, for example, gives type 5 and 2 sequence bytes. Counts outside 1 to 8 cannot
    // have come from udplink_write_packet.
    int sequence_bytes = prefix >> 4;
    if (sequence_bytes < 1 || sequence_bytes > 8) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored encrypted packet. sequence bytes %d is out of range [1,8]\n",
                       sequence_bytes);
        return nullptr;
    }
    if (buffer_length < 1 + sequence_bytes + UDPLINK_MAC_BYTES) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored encrypted packet. buffer is too small for sequence bytes + "
                       "encryption mac\n");
        return nullptr;
    }
    uint64_t packet_sequence = 0;
    // Reassembles the sequence low byte first, matching the writer.
    for (int i = 0; i < sequence_bytes; ++i) {
        packet_sequence |= static_cast<uint64_t>(buffer[1 + i]) << (8 * i);
    }

    // Seen sequences are rejected before decryption to save work. The window itself moves only
    // after the packet authenticates and its record is built.
    bool check_replay = replay_protection && replay_protected(type);
    if (check_replay &&
        udplink_replay_protection_packet_already_received(replay_protection, packet_sequence)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored connection payload packet. sequence %.16llx already received "
                       "(replay protection)\n",
                       static_cast<unsigned long long>(packet_sequence));
        return nullptr;
    }

    uint8_t* encrypted_start = buffer + 1 + sequence_bytes;
    int encrypted_bytes = buffer_length - 1 - sequence_bytes;
    if (encrypted_bytes < UDPLINK_MAC_BYTES) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored encrypted packet. encrypted payload is too small\n");
        return nullptr;
    }
    uint8_t ad[kAssociatedDataBytes];
    associated_data(protocol_id, prefix, ad);
    uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    packet_nonce(packet_sequence, nonce);
    unsigned long long decrypted_length = 0;
    // Decrypts in place and verifies the tag. A wrong key, or a changed prefix, sequence or
    // protocol id, fails here. On success the plaintext is the ciphertext length minus the MAC.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            encrypted_start, &decrypted_length, nullptr, encrypted_start,
            static_cast<size_t>(encrypted_bytes), ad, sizeof(ad), nonce, read_packet_key) != 0) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG, "ignored encrypted packet. failed to decrypt\n");
        return nullptr;
    }
    int decrypted_bytes = static_cast<int>(decrypted_length);

    // A payload must decrypt to between 1 and UDPLINK_MAX_PAYLOAD_BYTES bytes.
    if (type == UDPLINK_CONNECTION_PAYLOAD_PACKET) {
        if (decrypted_bytes < 1) {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "ignored connection payload packet. payload is too small\n");
            return nullptr;
        }
        if (decrypted_bytes > UDPLINK_MAX_PAYLOAD_BYTES) {
            udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                           "ignored connection payload packet. payload is too large\n");
            return nullptr;
        }
    } else if (wrong_size(type, decrypted_bytes)) {
        udplink_printf(UDPLINK_LOG_LEVEL_DEBUG,
                       "ignored %s packet. decrypted packet data is wrong size\n",
                       packet_name(type));
        return nullptr;
    }

    // Copies the plaintext out of the receive buffer into a separate record, so the caller's
    // buffer may be reused.
    void* packet =
        make_record(type, encrypted_start, decrypted_bytes, allocator_context, allocate_function);
    if (!packet) return nullptr;
    // Only an authenticated packet may move the replay window.
    if (check_replay)
        udplink_replay_protection_advance_sequence(replay_protection, packet_sequence);
    *sequence = packet_sequence;
    return packet;
}
