// Connect tokens (public and private) and challenge tokens.
#pragma once

#include <cstdint>

#include "udplink/udplink.h"
#include "udplink/udplink_address.h"

// Plain bytes of the private token and of the challenge token (the rest is the tag).
#define UDPLINK_CONNECT_TOKEN_PRIVATE_PLAIN_BYTES \
    (UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES - UDPLINK_MAC_BYTES)
// The plain length is the total minus the tag. Encryption writes the tag into the last
// UDPLINK_MAC_BYTES of each buffer.
#define UDPLINK_CHALLENGE_TOKEN_PLAIN_BYTES (UDPLINK_CHALLENGE_TOKEN_BYTES - UDPLINK_MAC_BYTES)

// Plain content of the private block, filled only after decryption. Its addresses are the internal
// ones, and only the first num_server_addresses entries are meaningful.
struct udplink_connect_token_private {
    uint64_t client_id;
    int timeout_seconds;
    int num_server_addresses;
    udplink_address server_addresses[UDPLINK_MAX_SERVERS_PER_CONNECT];
    uint8_t client_to_server_key[UDPLINK_KEY_BYTES];
    uint8_t server_to_client_key[UDPLINK_KEY_BYTES];
    uint8_t user_data[UDPLINK_USER_DATA_BYTES];
};

// The token handed to the client. private_data is the encrypted block, opaque without the private
// key. The fields after it repeat the time-out, the public addresses and the keys in the clear.
struct udplink_connect_token {
    uint8_t version_info[UDPLINK_VERSION_INFO_BYTES];
    uint64_t protocol_id;
    uint64_t create_timestamp;
    uint64_t expire_timestamp;
    uint8_t nonce[UDPLINK_CONNECT_TOKEN_NONCE_BYTES];
    uint8_t private_data[UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES];
    int timeout_seconds;
    int num_server_addresses;
    udplink_address server_addresses[UDPLINK_MAX_SERVERS_PER_CONNECT];
    uint8_t client_to_server_key[UDPLINK_KEY_BYTES];
    uint8_t server_to_client_key[UDPLINK_KEY_BYTES];
};

// Plain content of a challenge token before encryption with a sequence-derived nonce.
struct udplink_challenge_token {
    uint64_t client_id;
    uint8_t user_data[UDPLINK_USER_DATA_BYTES];
};

// Returns 1, or 0 when an address does not parse or encryption fails.
int udplink_generate_connect_token(int num_server_addresses, const char** public_server_addresses,
                                   const char** internal_server_addresses, int expire_seconds,
                                   int timeout_seconds, uint64_t client_id, uint64_t protocol_id,
                                   const uint8_t* private_key, const uint8_t* user_data,
                                   uint8_t* output_buffer);

// Same, with the clock and the random keys given (for fixed test vectors).
int udplink_generate_connect_token_at(int num_server_addresses,
                                      const char** public_server_addresses,
                                      const char** internal_server_addresses, int expire_seconds,
                                      int timeout_seconds, uint64_t client_id, uint64_t protocol_id,
                                      const uint8_t* private_key, const uint8_t* user_data,
                                      uint64_t now, const uint8_t* nonce,
                                      const uint8_t* client_to_server_key,
                                      const uint8_t* server_to_client_key, uint8_t* output_buffer);

// Write runs before encryption and read after decryption. Both need at least
// UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES.
void udplink_write_connect_token_private(const udplink_connect_token_private* connect_token,
                                         uint8_t* buffer, int buffer_length);
int udplink_read_connect_token_private(const uint8_t* buffer, int buffer_length,
                                       udplink_connect_token_private* connect_token);
// Both work in place on exactly UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES. Decryption succeeds only with
// the same version info, protocol id, expiry, nonce and key.
int udplink_encrypt_connect_token_private(uint8_t* buffer, int buffer_length,
                                          const uint8_t* version_info, uint64_t protocol_id,
                                          uint64_t expire_timestamp, const uint8_t* nonce,
                                          const uint8_t* key);
int udplink_decrypt_connect_token_private(uint8_t* buffer, int buffer_length,
                                          const uint8_t* version_info, uint64_t protocol_id,
                                          uint64_t expire_timestamp, const uint8_t* nonce,
                                          const uint8_t* key);

void udplink_write_connect_token(const udplink_connect_token* connect_token, uint8_t* buffer,
                                 int buffer_length);
// Accepts only a buffer of exactly UDPLINK_CONNECT_TOKEN_BYTES and validates the version,
// timestamps and addresses.
int udplink_read_connect_token(const uint8_t* buffer, int buffer_length,
                               udplink_connect_token* connect_token);

void udplink_write_challenge_token(const udplink_challenge_token* challenge_token, uint8_t* buffer,
                                   int buffer_length);
int udplink_read_challenge_token(const uint8_t* buffer, int buffer_length,
                                 udplink_challenge_token* challenge_token);
// Encryption and decryption must use the same sequence and key for the tag to verify.
int udplink_encrypt_challenge_token(uint8_t* buffer, int buffer_length, uint64_t sequence,
                                    const uint8_t* key);
int udplink_decrypt_challenge_token(uint8_t* buffer, int buffer_length, uint64_t sequence,
                                    const uint8_t* key);
