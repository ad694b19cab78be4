// The token readers and decrypters on arbitrary bytes. The first byte picks
// the reader; the rest is its input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_keys.h"
#include "udplink/udplink_token.h"

namespace {

// Reads a public connect token, writes it back into a buffer of exactly
// UDPLINK_CONNECT_TOKEN_BYTES and reads that again. The second read must succeed whenever the
// first did; otherwise the process traps, so the fuzzer keeps the input as a crash.
void exercise_public(const std::vector<uint8_t>& input) {
    udplink_connect_token token;
    if (!udplink_read_connect_token(input.data(), static_cast<int>(input.size()), &token)) return;
    std::vector<uint8_t> written(UDPLINK_CONNECT_TOKEN_BYTES);
    udplink_write_connect_token(&token, written.data(), static_cast<int>(written.size()));
    udplink_connect_token again;
    if (!udplink_read_connect_token(written.data(), static_cast<int>(written.size()), &again)) {
        __builtin_trap();
    }
    // The private block of the token just read is decrypted with the fuzz private key and the
    // token's own version, protocol id, expiry and nonce. The result is not checked: the point is
    // that the call copes with whatever bytes the reader accepted.
    uint8_t key[32];
    udplink_fuzz::private_key(key);
    udplink_decrypt_connect_token_private(token.private_data, UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES,
                                          token.version_info, token.protocol_id,
                                          token.expire_timestamp, token.nonce, key);
}

// The input is taken by value because the decrypting path cuts the nonce off the front and resizes
// the vector.
void exercise_private(std::vector<uint8_t> input, bool decrypt_first) {
    if (decrypt_first) {
        // The input must hold 24 nonce bytes followed by a full private block; anything shorter is
        // dropped here.
        if (input.size() < UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES + 24) return;
        uint8_t key[32];
        udplink_fuzz::private_key(key);
        uint8_t nonce[24];
        std::memcpy(nonce, input.data(), 24);
        input.erase(input.begin(), input.begin() + 24);
        // After the 24 nonce bytes are erased, the vector is trimmed to exactly the private block
        // length, so any extra bytes are discarded.
        input.resize(UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
        // Only a block that decrypts under the fixed version, protocol id and an expiry of kNow +
        // 30 goes on to the reader. Without decryption (decrypt_first false), the reader sees the
        // raw fuzz bytes at whatever length they have.
        if (!udplink_decrypt_connect_token_private(
                input.data(), UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES,
                reinterpret_cast<const uint8_t*>(UDPLINK_VERSION_INFO), udplink_fuzz::kProtocolId,
                udplink_fuzz::kNow + 30, nonce, key)) {
            return;
        }
    }
    udplink_connect_token_private token;
    if (!udplink_read_connect_token_private(input.data(), static_cast<int>(input.size()), &token)) {
        return;
    }
    std::vector<uint8_t> written(UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
    udplink_write_connect_token_private(&token, written.data(), static_cast<int>(written.size()));
}

void exercise_challenge(std::vector<uint8_t> input) {
    uint8_t key[32];
    udplink_fuzz::packet_key(key);
    // The first 8 bytes are copied as the sequence number in host byte order, and the next
    // UDPLINK_CHALLENGE_TOKEN_BYTES bytes form the token to decrypt. Shorter inputs skip
    // decryption but still reach the reader below.
    if (input.size() >= UDPLINK_CHALLENGE_TOKEN_BYTES + 8) {
        uint64_t sequence = 0;
        std::memcpy(&sequence, input.data(), 8);
        std::vector<uint8_t> token(input.begin() + 8,
                                   input.begin() + 8 + UDPLINK_CHALLENGE_TOKEN_BYTES);
        udplink_decrypt_challenge_token(token.data(), static_cast<int>(token.size()), sequence,
                                        key);
    }
    udplink_challenge_token token;
    // The reader gets the whole input, including the sequence bytes, whether or not decryption
    // ran.
    udplink_read_challenge_token(input.data(), static_cast<int>(input.size()), &token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    udplink_fuzz::init_once();
    // Empty inputs and inputs over 4096 bytes are dropped. The copy leaves out the first byte,
    // which only chooses the path.
    if (size < 1 || size > 4096) return 0;
    std::vector<uint8_t> input(data + 1, data + size);
    // The first byte modulo 4 picks the path; for example, 0x06 gives 2, the private path with
    // decryption first.
    switch (data[0] % 4) {
        case 0:
            exercise_public(input);
            break;
        case 1:
            exercise_private(input, false);
            break;
        case 2:
            exercise_private(input, true);
            break;
        default:
            exercise_challenge(input);
            break;
    }
    return 0;
}
