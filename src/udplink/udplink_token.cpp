// Connect tokens and challenge tokens: plain encoding and encryption.
#include "udplink/udplink_token.h"

#include <sodium.h>

#include <cstring>
#include <ctime>

#include "udplink/udplink_bytes.h"
#include "udplink/udplink_secret.h"

using namespace udplink_bytes;

namespace {

// Associated data for the private block: version info, then protocol id and expire timestamp as 8
// bytes each. The tag covers these public header fields, so changing any of them breaks
// decryption.
constexpr int kConnectTokenAssociatedBytes = UDPLINK_VERSION_INFO_BYTES + 8 + 8;

// Writes a type byte, then either 4 raw bytes for IPv4 or the 16-bit groups, then the 16-bit port.
// That is 7 bytes for IPv4 and 19 for IPv6. Every type other than IPv4 takes the IPv6 layout.
void write_address(uint8_t** p, const udplink_address* address) {
    write_uint8(p, address->type);
    if (address->type == UDPLINK_ADDRESS_IPV4) {
        write_bytes(p, address->data.ipv4, 4);
    } else {
        for (uint16_t group : address->data.ipv6) write_uint16(p, group);
    }
    write_uint16(p, address->port);
}

// Returns 0 on an unknown address type. The caller guarantees room for 19 bytes.
int read_address(const uint8_t** p, udplink_address* address) {
    // Clearing first leaves the unused part of the address data zero after an IPv4 read, and
    // leaves the whole address zero apart from the type when the type is unknown.
    std::memset(address, 0, sizeof(*address));
    address->type = read_uint8(p);
    if (address->type == UDPLINK_ADDRESS_IPV4) {
        read_bytes(p, address->data.ipv4, 4);
    } else if (address->type == UDPLINK_ADDRESS_IPV6) {
        for (uint16_t& group : address->data.ipv6) group = read_uint16(p);
    } else {
        // After an unknown type only the type byte has been consumed. The bytes that follow cannot
        // be placed, so callers give up on the whole token.
        return 0;
    }
    address->port = read_uint16(p);
    return 1;
}

// The part both connect-token layouts share: time-out, server list and keys.
template <typename Token>
void write_timeout_servers_and_keys(uint8_t** p, const Token& token) {
    // Both counts are written as 32-bit values, and the readers cast them back to signed ints. The
    // keys come right after the variable-length address list, so their offset depends on the count
    // and families of the addresses. For example, one IPv4 server puts the keys 8 + 7 bytes after
    // the time-out field starts.
    write_uint32(p, static_cast<uint32_t>(token.timeout_seconds));
    write_uint32(p, static_cast<uint32_t>(token.num_server_addresses));
    for (int i = 0; i < token.num_server_addresses; ++i)
        write_address(p, &token.server_addresses[i]);
    write_bytes(p, token.client_to_server_key, UDPLINK_KEY_BYTES);
    write_bytes(p, token.server_to_client_key, UDPLINK_KEY_BYTES);
}

// Fills exactly kConnectTokenAssociatedBytes bytes of `data`. Encrypt and decrypt build it the
// same way, so both sides must pass identical version info, protocol id and expiry.
void connect_token_associated_data(const uint8_t* version_info, uint64_t protocol_id,
                                   uint64_t expire_timestamp, uint8_t* data) {
    uint8_t* p = data;
    write_bytes(&p, version_info, UDPLINK_VERSION_INFO_BYTES);
    write_uint64(&p, protocol_id);
    write_uint64(&p, expire_timestamp);
}

// Builds the 12-byte IETF nonce: four zero bytes, then the sequence number. Distinct sequences
// give distinct nonces under one key, so each challenge token encrypted with a key needs its own
// sequence.
void challenge_nonce(uint64_t sequence, uint8_t* nonce) {
    uint8_t* p = nonce;
    write_uint32(&p, 0);
    write_uint64(&p, sequence);
}

// Stops at the first null or unparsable entry and returns false. Entries before it have already
// been written into `addresses`. `texts` and `addresses` must both have at least `count` entries.
bool parse_addresses(int count, const char** texts, udplink_address* addresses) {
    for (int i = 0; i < count; ++i) {
        if (!texts[i] || !udplink_parse_address(texts[i], &addresses[i])) return false;
    }
    return true;
}

}  // namespace

// Serializes the plain private token into the front of `buffer`: client id, time-out, server
// count, addresses, both keys, then user data. All UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES are zeroed
// first, so the unused tail is zero, including the last UDPLINK_MAC_BYTES where encryption later
// puts the tag. If any check fails, nothing is written at all.
void udplink_write_connect_token_private(const udplink_connect_token_private* connect_token,
                                         uint8_t* buffer, int buffer_length) {
    udplink_assert(connect_token);
    if (!udplink_check(buffer) ||
        !udplink_check(buffer_length >= UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES) ||
        !udplink_check(connect_token->num_server_addresses > 0) ||
        !udplink_check(connect_token->num_server_addresses <= UDPLINK_MAX_SERVERS_PER_CONNECT)) {
        return;
    }
    std::memset(buffer, 0, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    uint8_t* p = buffer;
    write_uint64(&p, connect_token->client_id);
    write_timeout_servers_and_keys(&p, *connect_token);
    write_bytes(&p, connect_token->user_data, UDPLINK_USER_DATA_BYTES);
    // Checks that the variable-length layout still ends before the tag space. The largest layout
    // is the maximum server count with every address IPv6.
    udplink_assert(p - buffer <= UDPLINK_CONNECT_TOKEN_PRIVATE_PLAIN_BYTES);
}

// Reverses udplink_write_connect_token_private and expects the buffer that
// udplink_decrypt_connect_token_private produced. On an error, the fields read so far stay in
// `connect_token`.
int udplink_read_connect_token_private(const uint8_t* buffer, int buffer_length,
                                       udplink_connect_token_private* connect_token) {
    udplink_assert(connect_token);
    if (!buffer || buffer_length < UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES) return UDPLINK_ERROR;
    const uint8_t* p = buffer;
    connect_token->client_id = read_uint64(&p);
    connect_token->timeout_seconds = static_cast<int32_t>(read_uint32(&p));
    connect_token->num_server_addresses = static_cast<int32_t>(read_uint32(&p));
    // The count is checked before the loop so the loop cannot index past server_addresses.
    if (connect_token->num_server_addresses <= 0 ||
        connect_token->num_server_addresses > UDPLINK_MAX_SERVERS_PER_CONNECT) {
        return UDPLINK_ERROR;
    }
    for (int i = 0; i < connect_token->num_server_addresses; ++i) {
        if (!read_address(&p, &connect_token->server_addresses[i])) return UDPLINK_ERROR;
    }
    read_bytes(&p, connect_token->client_to_server_key, UDPLINK_KEY_BYTES);
    read_bytes(&p, connect_token->server_to_client_key, UDPLINK_KEY_BYTES);
    read_bytes(&p, connect_token->user_data, UDPLINK_USER_DATA_BYTES);
    return UDPLINK_OK;
}

// Encrypts in place. The first UDPLINK_CONNECT_TOKEN_PRIVATE_PLAIN_BYTES become ciphertext and the
// tag follows them, so the buffer must be exactly UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES long.
// `nonce` must hold the XChaCha20-Poly1305 nonce size, and `key` the cipher's key size.
int udplink_encrypt_connect_token_private(uint8_t* buffer, int buffer_length,
                                          const uint8_t* version_info, uint64_t protocol_id,
                                          uint64_t expire_timestamp, const uint8_t* nonce,
                                          const uint8_t* key) {
    if (!udplink_check(buffer && version_info && nonce && key) ||
        !udplink_check(buffer_length == UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES)) {
        return UDPLINK_ERROR;
    }
    uint8_t ad[kConnectTokenAssociatedBytes];
    connect_token_associated_data(version_info, protocol_id, expire_timestamp, ad);
    unsigned long long encrypted_length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(buffer, &encrypted_length, buffer,
                                                   UDPLINK_CONNECT_TOKEN_PRIVATE_PLAIN_BYTES, ad,
                                                   sizeof(ad), nullptr, nonce, key) != 0) {
        return UDPLINK_ERROR;
    }
    // Succeeds only when plain length plus the library's tag length adds up to the full private
    // size, that is, when UDPLINK_MAC_BYTES equals the Poly1305 tag size.
    return encrypted_length == UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES ? UDPLINK_OK : UDPLINK_ERROR;
}

// Decrypts in place and fails when the tag does not verify. That also happens when the version
// info, protocol id or expire timestamp differ from those used to encrypt, so a token whose public
// expiry was changed is rejected here.
int udplink_decrypt_connect_token_private(uint8_t* buffer, int buffer_length,
                                          const uint8_t* version_info, uint64_t protocol_id,
                                          uint64_t expire_timestamp, const uint8_t* nonce,
                                          const uint8_t* key) {
    if (!udplink_check(buffer && version_info && nonce && key) ||
        !udplink_check(buffer_length == UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES)) {
        return UDPLINK_ERROR;
    }
    uint8_t ad[kConnectTokenAssociatedBytes];
    connect_token_associated_data(version_info, protocol_id, expire_timestamp, ad);
    unsigned long long decrypted_length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(buffer, &decrypted_length, nullptr, buffer,
                                                   UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES, ad,
                                                   sizeof(ad), nonce, key) != 0) {
        return UDPLINK_ERROR;
    }
    return decrypted_length == UDPLINK_CONNECT_TOKEN_PRIVATE_PLAIN_BYTES ? UDPLINK_OK
                                                                         : UDPLINK_ERROR;
}

// Writes the public layout: version info, protocol id, create and expire timestamps, nonce, the
// encrypted private block as opaque bytes, then time-out, servers and keys. The buffer is zeroed
// first, and a failed check writes nothing.
void udplink_write_connect_token(const udplink_connect_token* connect_token, uint8_t* buffer,
                                 int buffer_length) {
    udplink_assert(connect_token);
    if (!udplink_check(buffer) || !udplink_check(buffer_length >= UDPLINK_CONNECT_TOKEN_BYTES) ||
        !udplink_check(connect_token->num_server_addresses > 0) ||
        !udplink_check(connect_token->num_server_addresses <= UDPLINK_MAX_SERVERS_PER_CONNECT)) {
        return;
    }
    std::memset(buffer, 0, UDPLINK_CONNECT_TOKEN_BYTES);
    uint8_t* p = buffer;
    write_bytes(&p, connect_token->version_info, UDPLINK_VERSION_INFO_BYTES);
    write_uint64(&p, connect_token->protocol_id);
    write_uint64(&p, connect_token->create_timestamp);
    write_uint64(&p, connect_token->expire_timestamp);
    write_bytes(&p, connect_token->nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
    write_bytes(&p, connect_token->private_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    write_timeout_servers_and_keys(&p, *connect_token);
    udplink_assert(p - buffer <= UDPLINK_CONNECT_TOKEN_BYTES);
}

// Requires exactly UDPLINK_CONNECT_TOKEN_BYTES. It checks version info, timestamp order, server
// count and address types, and logs all of these except the timestamp order. private_data is
// copied as is, still encrypted. On an error, the fields read so far stay in `connect_token`.
int udplink_read_connect_token(const uint8_t* buffer, int buffer_length,
                               udplink_connect_token* connect_token) {
    udplink_assert(connect_token);
    if (!buffer || buffer_length != UDPLINK_CONNECT_TOKEN_BYTES) {
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR,
                       "error: read connect data has bad buffer length (%d)\n", buffer_length);
        return UDPLINK_ERROR;
    }
    const uint8_t* p = buffer;
    read_bytes(&p, connect_token->version_info, UDPLINK_VERSION_INFO_BYTES);
    if (std::memcmp(connect_token->version_info, UDPLINK_VERSION_INFO,
                    UDPLINK_VERSION_INFO_BYTES) != 0) {
        // The received bytes need not end in a zero: print a terminated copy.
        char got[UDPLINK_VERSION_INFO_BYTES + 1] = {};
        std::memcpy(got, connect_token->version_info, UDPLINK_VERSION_INFO_BYTES);
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR,
                       "error: read connect data has bad version info (got %s, expected %s)\n", got,
                       UDPLINK_VERSION_INFO);
        return UDPLINK_ERROR;
    }
    connect_token->protocol_id = read_uint64(&p);
    connect_token->create_timestamp = read_uint64(&p);
    connect_token->expire_timestamp = read_uint64(&p);
    // Rejects a token created after its expiry, with no log line. Equal timestamps pass.
    if (connect_token->create_timestamp > connect_token->expire_timestamp) return UDPLINK_ERROR;
    read_bytes(&p, connect_token->nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
    read_bytes(&p, connect_token->private_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    connect_token->timeout_seconds = static_cast<int32_t>(read_uint32(&p));
    connect_token->num_server_addresses = static_cast<int32_t>(read_uint32(&p));
    if (connect_token->num_server_addresses <= 0 ||
        connect_token->num_server_addresses > UDPLINK_MAX_SERVERS_PER_CONNECT) {
        udplink_printf(UDPLINK_LOG_LEVEL_ERROR,
                       "error: read connect data has bad number of server addresses (%d)\n",
                       connect_token->num_server_addresses);
        return UDPLINK_ERROR;
    }
    for (int i = 0; i < connect_token->num_server_addresses; ++i) {
        if (!read_address(&p, &connect_token->server_addresses[i])) {
            udplink_printf(UDPLINK_LOG_LEVEL_ERROR,
                           "error: read connect data has bad address type (%d)\n",
                           connect_token->server_addresses[i].type);
            return UDPLINK_ERROR;
        }
    }
    read_bytes(&p, connect_token->client_to_server_key, UDPLINK_KEY_BYTES);
    read_bytes(&p, connect_token->server_to_client_key, UDPLINK_KEY_BYTES);
    return UDPLINK_OK;
}

// Plain challenge layout: client id, then user data, at the front of a zeroed buffer. The bytes
// after the plain part are left zero for the tag. If a check fails, nothing is written.
void udplink_write_challenge_token(const udplink_challenge_token* challenge_token, uint8_t* buffer,
                                   int buffer_length) {
    udplink_assert(challenge_token);
    if (!udplink_check(buffer) || !udplink_check(buffer_length >= UDPLINK_CHALLENGE_TOKEN_BYTES)) {
        return;
    }
    std::memset(buffer, 0, UDPLINK_CHALLENGE_TOKEN_BYTES);
    uint8_t* p = buffer;
    write_uint64(&p, challenge_token->client_id);
    write_bytes(&p, challenge_token->user_data, UDPLINK_USER_DATA_BYTES);
}

int udplink_read_challenge_token(const uint8_t* buffer, int buffer_length,
                                 udplink_challenge_token* challenge_token) {
    udplink_assert(challenge_token);
    // Only checks the length. This expects a buffer already passed through
    // udplink_decrypt_challenge_token.
    if (!buffer || buffer_length < UDPLINK_CHALLENGE_TOKEN_BYTES) return UDPLINK_ERROR;
    const uint8_t* p = buffer;
    challenge_token->client_id = read_uint64(&p);
    read_bytes(&p, challenge_token->user_data, UDPLINK_USER_DATA_BYTES);
    return UDPLINK_OK;
}

// Encrypts the first UDPLINK_CHALLENGE_TOKEN_PLAIN_BYTES in place, with no associated data, and
// appends the tag. The nonce comes from `sequence` alone, so the decrypting side must be given the
// same sequence and key.
int udplink_encrypt_challenge_token(uint8_t* buffer, int buffer_length, uint64_t sequence,
                                    const uint8_t* key) {
    if (!udplink_check(buffer && key) ||
        !udplink_check(buffer_length >= UDPLINK_CHALLENGE_TOKEN_BYTES)) {
        return UDPLINK_ERROR;
    }
    uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    challenge_nonce(sequence, nonce);
    unsigned long long encrypted_length = 0;
    if (crypto_aead_chacha20poly1305_ietf_encrypt(buffer, &encrypted_length, buffer,
                                                  UDPLINK_CHALLENGE_TOKEN_PLAIN_BYTES, nullptr, 0,
                                                  nullptr, nonce, key) != 0) {
        return UDPLINK_ERROR;
    }
    return encrypted_length == UDPLINK_CHALLENGE_TOKEN_BYTES ? UDPLINK_OK : UDPLINK_ERROR;
}

int udplink_decrypt_challenge_token(uint8_t* buffer, int buffer_length, uint64_t sequence,
                                    const uint8_t* key) {
    // Unlike the encrypt side, null pointers are caught by an assertion rather than an error
    // return.
    udplink_assert(buffer && key);
    if (buffer_length < UDPLINK_CHALLENGE_TOKEN_BYTES) return UDPLINK_ERROR;
    uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    challenge_nonce(sequence, nonce);
    unsigned long long decrypted_length = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(buffer, &decrypted_length, nullptr, buffer,
                                                  UDPLINK_CHALLENGE_TOKEN_BYTES, nullptr, 0, nonce,
                                                  key) != 0) {
        return UDPLINK_ERROR;
    }
    return decrypted_length == UDPLINK_CHALLENGE_TOKEN_PLAIN_BYTES ? UDPLINK_OK : UDPLINK_ERROR;
}

// Builds a complete public token from given inputs. Public addresses go into the outer token and
// internal addresses into the private one. The private block is written and then encrypted with
// `private_key`, and finally the outer token is written to output_buffer, which must hold
// UDPLINK_CONNECT_TOKEN_BYTES.
int udplink_generate_connect_token_at(int num_server_addresses,
                                      const char** public_server_addresses,
                                      const char** internal_server_addresses, int expire_seconds,
                                      int timeout_seconds, uint64_t client_id, uint64_t protocol_id,
                                      const uint8_t* private_key, const uint8_t* user_data,
                                      uint64_t now, const uint8_t* nonce,
                                      const uint8_t* client_to_server_key,
                                      const uint8_t* server_to_client_key, uint8_t* output_buffer) {
    if (!udplink_check(num_server_addresses > 0) ||
        !udplink_check(num_server_addresses <= UDPLINK_MAX_SERVERS_PER_CONNECT) ||
        !udplink_check(public_server_addresses && internal_server_addresses) ||
        !udplink_check(private_key && user_data && nonce && output_buffer) ||
        !udplink_check(client_to_server_key && server_to_client_key)) {
        return UDPLINK_ERROR;
    }

    udplink_secret<udplink_connect_token_private> private_secret;
    udplink_connect_token_private& private_token = private_secret.value;
    udplink_secret<udplink_connect_token> secret;
    udplink_connect_token& token = secret.value;
    // The internal list ends up only inside the encrypted block, so a reader without `private_key`
    // sees just the public addresses. Both lists must have num_server_addresses entries.
    if (!parse_addresses(num_server_addresses, public_server_addresses, token.server_addresses) ||
        !parse_addresses(num_server_addresses, internal_server_addresses,
                         private_token.server_addresses)) {
        return UDPLINK_ERROR;
    }
    private_token.client_id = client_id;
    private_token.timeout_seconds = timeout_seconds;
    private_token.num_server_addresses = num_server_addresses;
    std::memcpy(private_token.client_to_server_key, client_to_server_key, UDPLINK_KEY_BYTES);
    std::memcpy(private_token.server_to_client_key, server_to_client_key, UDPLINK_KEY_BYTES);
    std::memcpy(private_token.user_data, user_data, UDPLINK_USER_DATA_BYTES);

    std::memcpy(token.version_info, UDPLINK_VERSION_INFO, UDPLINK_VERSION_INFO_BYTES);
    token.protocol_id = protocol_id;
    token.create_timestamp = now;
    // A negative expire_seconds means no expiry, and the timestamp becomes all ones. For example,
    // now 1000 with expire_seconds 30 gives 1030.
    token.expire_timestamp =
        expire_seconds >= 0 ? now + static_cast<uint64_t>(expire_seconds) : ~0ULL;
    std::memcpy(token.nonce, nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
    // The expire timestamp, version info and nonce must be set before this point, because
    // encryption binds them as associated data. Encryption works in place on the bytes written
    // here.
    udplink_write_connect_token_private(&private_token, token.private_data,
                                        UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    if (!udplink_encrypt_connect_token_private(
            token.private_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES, token.version_info,
            protocol_id, token.expire_timestamp, token.nonce, private_key)) {
        return UDPLINK_ERROR;
    }
    // The outer token repeats the time-out and both keys in the clear, so the holder of the token
    // has the same keys the server recovers from the private block.
    token.timeout_seconds = timeout_seconds;
    token.num_server_addresses = num_server_addresses;
    std::memcpy(token.client_to_server_key, client_to_server_key, UDPLINK_KEY_BYTES);
    std::memcpy(token.server_to_client_key, server_to_client_key, UDPLINK_KEY_BYTES);
    udplink_write_connect_token(&token, output_buffer, UDPLINK_CONNECT_TOKEN_BYTES);
    return UDPLINK_OK;
}

// Draws a fresh nonce and two fresh session keys, takes the current wall-clock time in seconds as
// `now`, and delegates to udplink_generate_connect_token_at.
int udplink_generate_connect_token(int num_server_addresses, const char** public_server_addresses,
                                   const char** internal_server_addresses, int expire_seconds,
                                   int timeout_seconds, uint64_t client_id, uint64_t protocol_id,
                                   const uint8_t* private_key, const uint8_t* user_data,
                                   uint8_t* output_buffer) {
    uint8_t nonce[UDPLINK_CONNECT_TOKEN_NONCE_BYTES];
    udplink_secret<uint8_t[UDPLINK_KEY_BYTES]> client_to_server_key;
    udplink_secret<uint8_t[UDPLINK_KEY_BYTES]> server_to_client_key;
    udplink_generate_nonce(nonce);
    udplink_generate_key(client_to_server_key.value);
    udplink_generate_key(server_to_client_key.value);
    return udplink_generate_connect_token_at(
        num_server_addresses, public_server_addresses, internal_server_addresses, expire_seconds,
        timeout_seconds, client_id, protocol_id, private_key, user_data,
        static_cast<uint64_t>(std::time(nullptr)), nonce, client_to_server_key.value,
        server_to_client_key.value, output_buffer);
}
