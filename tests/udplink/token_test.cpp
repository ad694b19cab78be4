/*
 * Pins the byte layout and sealing of connect tokens and challenge tokens. Writers are compared
 * with byte vectors built by hand from le and append. Sealed output is compared with libsodium's
 * AEAD calls given the same nonce, key and associated data. Readers and decryptors get altered
 * copies that they must refuse. generate_fixed passes the creation time, nonce and keys in
 * explicitly, so the generated token is the same on every run and can be pinned by a SHA-256
 * digest.
 */
#include <sodium.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "udplink/udplink_token.h"
#include "udplink_test_support.h"

namespace {

using udplink_test::logged;
using udplink_test::pattern;
using udplink_test::to_hex;
using udplink_test::UdplinkTest;

constexpr uint64_t kProtocolId = 0x0102030405060708ULL;
const uint8_t* kVersion = reinterpret_cast<const uint8_t*>(UDPLINK_VERSION_INFO);

// Little-endian encoding of the low `bytes` bytes. For example, le(4445, 2) gives {0x5D, 0x11},
// since 4445 is 0x115D.
std::vector<uint8_t> le(uint64_t value, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Holds one IPv4 and one IPv6 address, so both address encodings appear in the layout. The timeout
// of -1 must survive the round trip.
udplink_connect_token_private sample_private_token() {
    udplink_connect_token_private token{};
    token.client_id = 0x1122334455667788ULL;
    token.timeout_seconds = -1;
    token.num_server_addresses = 2;
    udplink_parse_address("10.200.0.1:4445", &token.server_addresses[0]);
    udplink_parse_address("[2001:db8::7]:4446", &token.server_addresses[1]);
    std::memcpy(token.client_to_server_key, pattern(32, 0xA0).data(), 32);
    std::memcpy(token.server_to_client_key, pattern(32, 0xC0).data(), 32);
    std::memcpy(token.user_data, pattern(256, 0).data(), 256);
    return token;
}

// Offsets: client id 0–7, timeout 8–11 (-1 written as 0xFFFFFFFF), count 12–15, first address type
// at 16 with octets 17–20 and port 21–22, second address type at 23. Then come eight 16-bit groups
// and a port, both 32-byte keys, 256 user-data bytes, and zero padding up to 1024.
std::vector<uint8_t> sample_private_token_bytes() {
    std::vector<uint8_t> b = le(0x1122334455667788ULL, 8);
    append(b, le(0xFFFFFFFF, 4));
    append(b, le(2, 4));
    append(b, {1, 10, 200, 0, 1});
    append(b, le(4445, 2));
    append(b, {2});
    for (uint16_t group : {0x2001, 0x0db8, 0, 0, 0, 0, 0, 7}) append(b, le(group, 2));
    append(b, le(4446, 2));
    append(b, pattern(32, 0xA0));
    append(b, pattern(32, 0xC0));
    append(b, pattern(256, 0));
    b.resize(1024, 0);
    return b;
}

class TokenTest : public UdplinkTest {};

TEST_F(TokenTest, PrivateTokenLayoutAndRoundTrip) {
    auto token = sample_private_token();
    // The 0xEE fill shows that the writer also zeroes the padding, since the expected bytes end in
    // zeros.
    std::vector<uint8_t> buffer(1024, 0xEE);
    udplink_write_connect_token_private(&token, buffer.data(), 1024);
    EXPECT_EQ(sample_private_token_bytes(), buffer);

    udplink_connect_token_private read{};
    ASSERT_EQ(1, udplink_read_connect_token_private(buffer.data(), 1024, &read));
    EXPECT_EQ(token.client_id, read.client_id);
    EXPECT_EQ(-1, read.timeout_seconds);
    ASSERT_EQ(2, read.num_server_addresses);
    EXPECT_TRUE(udplink_address_equal(&token.server_addresses[1], &read.server_addresses[1]));
    EXPECT_EQ(0, std::memcmp(token.user_data, read.user_data, 256));
    EXPECT_EQ(0, std::memcmp(token.server_to_client_key, read.server_to_client_key, 32));
}

TEST_F(TokenTest, PrivateTokenReaderRefusesBadInput) {
    auto good = sample_private_token_bytes();
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    // Offsets follow the layout above: 12 is the count's low byte, 15 its top byte (0x80 makes it
    // negative), and 16 and 23 are the two address type bytes.
    const Case cases[] = {
        {"short buffer", [](auto& b) { b.resize(1023); }},
        {"no addresses", [](auto& b) { b[12] = 0; }},
        {"33 addresses", [](auto& b) { b[12] = 33; }},
        {"negative count", [](auto& b) { b[15] = 0x80; }},
        {"address type 0", [](auto& b) { b[16] = 0; }},
        {"address type 3", [](auto& b) { b[23] = 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.change(bytes);
        udplink_connect_token_private token;
        EXPECT_EQ(0, udplink_read_connect_token_private(bytes.data(),
                                                        static_cast<int>(bytes.size()), &token));
    }
}

TEST_F(TokenTest, PrivateTokenEncryptionBindsProtocolIdAndExpiry) {
    auto plain = sample_private_token_bytes();
    auto key = pattern(32, 0x33);
    auto nonce = pattern(24, 0x44);
    auto encrypted = plain;
    ASSERT_EQ(1,
              udplink_encrypt_connect_token_private(encrypted.data(), 1024, kVersion, kProtocolId,
                                                    5000, nonce.data(), key.data()));

    // Built from the documented construction: XChaCha20-Poly1305 over the
    // first 1008 bytes, associated data version + protocol id + expiry.
    std::vector<uint8_t> ad(kVersion, kVersion + 13);
    // The associated data is 29 bytes: 13 version bytes, then the protocol id and the expiry, each
    // as 8 little-endian bytes.
    append(ad, le(kProtocolId, 8));
    append(ad, le(5000, 8));
    // 1008 plaintext bytes plus the 16-byte tag fill the 1024-byte buffer exactly.
    std::vector<uint8_t> expected(1024);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(expected.data(), &n, plain.data(), 1008, ad.data(),
                                               ad.size(), nullptr, nonce.data(), key.data());
    EXPECT_EQ(expected, encrypted);

    // Flips of the lowest and highest protocol-id bits, an expiry one higher, and an expiry bit
    // above 32. Each must fail, so all 64 bits of both values are bound. Each decryption works on
    // a copy so `encrypted` stays intact.
    for (auto [protocol_id, expire] : {std::pair<uint64_t, uint64_t>{kProtocolId ^ 1, 5000},
                                       {kProtocolId ^ (1ULL << 63), 5000},
                                       {kProtocolId, 5001},
                                       {kProtocolId, 5000 | (1ULL << 40)}}) {
        auto copy = encrypted;
        EXPECT_EQ(0, udplink_decrypt_connect_token_private(copy.data(), 1024, kVersion, protocol_id,
                                                           expire, nonce.data(), key.data()));
    }
    ASSERT_EQ(1,
              udplink_decrypt_connect_token_private(encrypted.data(), 1024, kVersion, kProtocolId,
                                                    5000, nonce.data(), key.data()));
    // Decryption works in place and gives back the first 1008 plaintext bytes.
    EXPECT_EQ(0, std::memcmp(plain.data(), encrypted.data(), 1008));
}

struct GeneratedToken {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(2048);
    int result = 0;
};

// Fixed inputs throughout: the creation time, a nonce of pattern 0x50, and two keys of patterns
// 0x60 and 0x90. The internal addresses go only into the sealed private part.
GeneratedToken generate_fixed(int expire_seconds, const char* address = "127.0.0.1:4445") {
    GeneratedToken token;
    const char* addresses[] = {address, "[::1]:4445"};
    const char* internal[] = {"10.0.0.1:4445", "[::1]:4445"};
    auto private_key = pattern(32, 0x01);
    auto user_data = pattern(256, 0x77);
    token.result = udplink_generate_connect_token_at(
        2, addresses, internal, expire_seconds, 15, 0xABCDEF, kProtocolId, private_key.data(),
        user_data.data(), 1700000000, pattern(24, 0x50).data(), pattern(32, 0x60).data(),
        pattern(32, 0x90).data(), token.bytes.data());
    return token;
}

TEST_F(TokenTest, GeneratedPublicTokenIsPinned) {
    auto token = generate_fixed(30);
    ASSERT_EQ(1, token.result);
    uint8_t digest[crypto_hash_sha256_BYTES];
    // The digest covers all 2048 bytes, so any change to the layout, padding or sealing changes
    // it.
    crypto_hash_sha256(digest, token.bytes.data(), token.bytes.size());
    EXPECT_EQ("e5a886e6d7e121e73172a8b2e7a19e84019133cf3403729c28094627fcc83685",
              to_hex(digest, sizeof(digest)));

    // The public fields at their offsets.
    const uint8_t* b = token.bytes.data();
    EXPECT_EQ(0, std::memcmp(b, UDPLINK_VERSION_INFO, 13));
    EXPECT_EQ(le(kProtocolId, 8), std::vector<uint8_t>(b + 13, b + 21));
    EXPECT_EQ(le(1700000000, 8), std::vector<uint8_t>(b + 21, b + 29));
    EXPECT_EQ(le(1700000030, 8), std::vector<uint8_t>(b + 29, b + 37));
    EXPECT_EQ(pattern(24, 0x50), std::vector<uint8_t>(b + 37, b + 61));
    EXPECT_EQ(le(15, 4), std::vector<uint8_t>(b + 1085, b + 1089));
    EXPECT_EQ(le(2, 4), std::vector<uint8_t>(b + 1089, b + 1093));
    EXPECT_EQ((std::vector<uint8_t>{1, 127, 0, 0, 1, 0x5D, 0x11}),
              std::vector<uint8_t>(b + 1093, b + 1100));

    udplink_connect_token read;
    ASSERT_EQ(1, udplink_read_connect_token(b, 2048, &read));
    EXPECT_EQ(30u, read.expire_timestamp - read.create_timestamp);
    EXPECT_EQ(15, read.timeout_seconds);
    EXPECT_EQ(0, std::memcmp(read.client_to_server_key, pattern(32, 0x60).data(), 32));

    // The private part carries the internal addresses and the same keys.
    ASSERT_EQ(1, udplink_decrypt_connect_token_private(read.private_data, 1024, kVersion,
                                                       kProtocolId, read.expire_timestamp,
                                                       read.nonce, pattern(32, 0x01).data()));
    udplink_connect_token_private inner;
    ASSERT_EQ(1, udplink_read_connect_token_private(read.private_data, 1024, &inner));
    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    EXPECT_STREQ("10.0.0.1:4445", udplink_address_to_string(&inner.server_addresses[0], text));
    EXPECT_EQ(0xABCDEFu, inner.client_id);
    EXPECT_EQ(0, std::memcmp(inner.server_to_client_key, read.server_to_client_key, 32));
    EXPECT_EQ(0x77, inner.user_data[0]);
}

TEST_F(TokenTest, GenerateUsesTheClockAndNeverExpiresOnNegativeSeconds) {
    const char* addresses[] = {"127.0.0.1:4445"};
    auto key = pattern(32, 1);
    auto user_data = pattern(256, 0);
    std::vector<uint8_t> out(2048);
    // Read before generating, so the token's creation time must be at or after it.
    uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    ASSERT_EQ(1, udplink_generate_connect_token(1, addresses, addresses, 30, 1, 1, kProtocolId,
                                                key.data(), user_data.data(), out.data()));
    udplink_connect_token token;
    ASSERT_EQ(1, udplink_read_connect_token(out.data(), 2048, &token));
    EXPECT_GE(token.create_timestamp, before);
    EXPECT_EQ(token.create_timestamp + 30, token.expire_timestamp);

    // A negative expiry length gives an expiry time with every bit set.
    ASSERT_EQ(1, udplink_generate_connect_token(1, addresses, addresses, -1, 1, 1, kProtocolId,
                                                key.data(), user_data.data(), out.data()));
    ASSERT_EQ(1, udplink_read_connect_token(out.data(), 2048, &token));
    EXPECT_EQ(~0ULL, token.expire_timestamp);

    // An unparsable public address makes generation return 0.
    EXPECT_EQ(0, generate_fixed(30, "not-an-address").result);
}

TEST_F(TokenTest, PublicTokenReaderRefusesBadInput) {
    auto good = generate_fixed(30).bytes;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* line;
    };
    // Offsets from the public layout. 11 and 12 are the last version bytes, and the 'X' replaces
    // its final zero. 30 is the second byte of the expiry, and zeroing it drops the expiry below
    // the unchanged creation time. 1089 is the address count and 1100 the second address's type
    // byte (1093 + 7).
    const Case cases[] = {
        {"short", [](auto& b) { b.resize(2047); },
         "error: read connect data has bad buffer length (2047)\n"},
        {"long", [](auto& b) { b.push_back(0); },
         "error: read connect data has bad buffer length (2049)\n"},
        {"version", [](auto& b) { b[11] = '3'; },
         "error: read connect data has bad version info (got UDPLINK 1.03, expected UDPLINK "
         "1.02)\n"},
        {"version without zero", [](auto& b) { b[12] = 'X'; },
         "error: read connect data has bad version info (got UDPLINK 1.02X, expected UDPLINK "
         "1.02)\n"},
        {"expire before create", [](auto& b) { b[30] = 0; }, nullptr},
        {"no addresses", [](auto& b) { b[1089] = 0; },
         "error: read connect data has bad number of server addresses (0)\n"},
        {"33 addresses", [](auto& b) { b[1089] = 33; },
         "error: read connect data has bad number of server addresses (33)\n"},
        {"address type", [](auto& b) { b[1100] = 9; },
         "error: read connect data has bad address type (9)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        udplink_test::clear_log();
        auto bytes = good;
        c.change(bytes);
        udplink_connect_token token;
        EXPECT_EQ(0,
                  udplink_read_connect_token(bytes.data(), static_cast<int>(bytes.size()), &token));
        // A null line means the reader must refuse without logging anything, as in the expiry
        // case.
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        } else {
            EXPECT_TRUE(udplink_test::log_lines().empty());
        }
    }
}

TEST_F(TokenTest, ChallengeTokenLayoutEncryptionAndRefusals) {
    udplink_challenge_token token{};
    token.client_id = 0x0102030405060708ULL;
    std::memcpy(token.user_data, pattern(256, 9).data(), 256);
    std::vector<uint8_t> buffer(300, 0xEE);
    // Layout: 8-byte client id, 256 user-data bytes, zero padding up to 300.
    udplink_write_challenge_token(&token, buffer.data(), 300);
    std::vector<uint8_t> plain = le(0x0102030405060708ULL, 8);
    append(plain, pattern(256, 9));
    plain.resize(300, 0);
    EXPECT_EQ(plain, buffer);

    auto key = pattern(32, 0x21);
    ASSERT_EQ(1, udplink_encrypt_challenge_token(buffer.data(), 300, 0x0A0B, key.data()));
    // The 12-byte nonce is 4 zero bytes followed by the 8-byte sequence. Sealing covers the first
    // 284 bytes, and 284 plus the 16-byte tag makes 300.
    std::vector<uint8_t> nonce = le(0, 4);
    append(nonce, le(0x0A0B, 8));
    std::vector<uint8_t> expected(300);
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(expected.data(), &n, plain.data(), 284, nullptr, 0,
                                              nullptr, nonce.data(), key.data());
    EXPECT_EQ(expected, buffer);

    auto wrong_sequence = buffer;
    // A sequence one higher gives a different nonce, so the tag check fails and the copy is
    // refused.
    EXPECT_EQ(0, udplink_decrypt_challenge_token(wrong_sequence.data(), 300, 0x0A0C, key.data()));
    ASSERT_EQ(1, udplink_decrypt_challenge_token(buffer.data(), 300, 0x0A0B, key.data()));
    udplink_challenge_token read{};
    ASSERT_EQ(1, udplink_read_challenge_token(buffer.data(), 300, &read));
    EXPECT_EQ(token.client_id, read.client_id);
    EXPECT_EQ(0, std::memcmp(token.user_data, read.user_data, 256));
    // One byte short of the 300 the layout needs, so the reader refuses.
    EXPECT_EQ(0, udplink_read_challenge_token(buffer.data(), 299, &read));
}

}  // namespace
