/*
 * Checks the packet layer against a byte layout built separately, straight through libsodium's
 * ChaCha20-Poly1305 IETF AEAD. Packets written by udplink_write_packet must equal the ones sealed
 * by hand. udplink_read_packet must return their fields, or refuse bad input with one exact log
 * line. PacketFixture keeps a fixed packet key, a private key for connect tokens and a replay
 * window that is reset before each test; its write and read helpers pass the library the fixture's
 * protocol id and a clock of 1000. The last tests cover the sliding replay window and the
 * 256-entry packet queue.
 */
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "udplink/udplink_packet.h"
#include "udplink/udplink_token.h"
#include "udplink_test_support.h"

namespace {

using udplink_test::from_hex;
using udplink_test::logged;
using udplink_test::pattern;
using udplink_test::to_hex;
using udplink_test::UdplinkTest;

// Used both in the associated data and in the request header; the "wrong protocol id" case expects
// it printed in hex.
constexpr uint64_t kProtocolId = 0x1122334455667788ULL;
// Lets read accept all seven packet types, connection requests included.
const uint8_t kAllAllowed[UDPLINK_CONNECTION_NUM_PACKETS] = {1, 1, 1, 1, 1, 1, 1};

// Little-endian, low byte first: le(0x0102, 3) gives 02 01 00.
std::vector<uint8_t> le(uint64_t value, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// An encrypted packet built straight from the documented layout, independent
// of the writer: prefix, sequence bytes, then the sealed body and its tag.
std::vector<uint8_t> seal(uint8_t prefix, uint64_t sequence, int sequence_bytes,
                          const std::vector<uint8_t>& body, const std::vector<uint8_t>& key) {
    // The associated data is the 13 bytes of version info, the 8-byte protocol id and the prefix
    // byte. Changing any of them after sealing breaks the tag, as the "prefix changed" case shows.
    std::vector<uint8_t> ad(UDPLINK_VERSION_INFO, UDPLINK_VERSION_INFO + 13);
    append(ad, le(kProtocolId, 8));
    ad.push_back(prefix);
    // 4 zero bytes followed by the full 8-byte sequence form the 12-byte IETF nonce. The wire
    // carries only sequence_bytes of the sequence, but the nonce always uses all 8.
    std::vector<uint8_t> nonce = le(0, 4);
    append(nonce, le(sequence, 8));
    std::vector<uint8_t> sealed(body.size() + 16);
    unsigned long long sealed_bytes = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_bytes, body.data(),
                                              body.size(), ad.data(), ad.size(), nullptr,
                                              nonce.data(), key.data());
    // The prefix's high nibble is the sequence byte count and its low nibble is the packet type:
    // 0x34 means 3 sequence bytes and type 4, the keep-alive.
    std::vector<uint8_t> packet{prefix};
    append(packet, le(sequence, sequence_bytes));
    append(packet, sealed);
    return packet;
}

struct PacketFixture : UdplinkTest {
    std::vector<uint8_t> key = pattern(32, 0x10);
    std::vector<uint8_t> private_key = pattern(32, 0x80);
    udplink_replay_protection replay;

    void SetUp() override {
        UdplinkTest::SetUp();
        // Every test starts with an empty replay window, which
        // ForgedSequenceDoesNotBlockTheConnection checks as most_recent_sequence == 0.
        udplink_replay_protection_reset(&replay);
    }

    std::vector<uint8_t> write(const void* packet, uint64_t sequence) {
        std::vector<uint8_t> buffer(UDPLINK_MAX_PACKET_BYTES);
        int bytes = udplink_write_packet(packet, buffer.data(), static_cast<int>(buffer.size()),
                                         sequence, key.data(), kProtocolId);
        // Shrinks the buffer to the byte count the writer returned.
        buffer.resize(static_cast<size_t>(bytes));
        return buffer;
    }

    // Takes the bytes by value, so the reader works on a copy. A clock of 1000 makes a token
    // expiring at 1000 expired and one expiring at 1001 valid.
    void* read(std::vector<uint8_t> bytes, uint64_t* sequence, const uint8_t* read_key,
               udplink_replay_protection* replay_protection = nullptr,
               const uint8_t* allowed = kAllAllowed, uint64_t now = 1000) {
        return udplink_read_packet(bytes.data(), static_cast<int>(bytes.size()), sequence, read_key,
                                   kProtocolId, now, private_key.data(), allowed, replay_protection,
                                   nullptr, nullptr);
    }
};

TEST_F(PacketFixture, SequenceByteCountIsTheSmallestThatHoldsIt) {
    // The expected count is the smallest n with sequence < 256^n; zero still takes one byte.
    const std::pair<uint64_t, int> cases[] = {
        {0, 1},       {0xFF, 1},       {0x100, 2},          {0xFFFF, 2},
        {0x10000, 3}, {0xFFFFFFFF, 4}, {0x100000000ULL, 5}, {0x00FFFFFFFFFFFFFFULL, 7},
        {~0ULL, 8},
    };
    for (auto [sequence, bytes] : cases) {
        EXPECT_EQ(bytes, udplink_sequence_number_bytes_required(sequence)) << sequence;
    }
}

TEST_F(PacketFixture, EncryptedPacketsMatchTheWireLayout) {
    udplink_connection_denied_packet denied{UDPLINK_CONNECTION_DENIED_PACKET};
    udplink_connection_challenge_packet challenge{UDPLINK_CONNECTION_CHALLENGE_PACKET, 0x0102, {}};
    std::memcpy(challenge.challenge_token_data, pattern(300, 0x40).data(), 300);
    // A response has the same body as a challenge (an 8-byte token sequence, then 300 token
    // bytes), so only the type is changed.
    udplink_connection_response_packet response = challenge;
    response.packet_type = UDPLINK_CONNECTION_RESPONSE_PACKET;
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 7, 600};
    auto* payload = udplink_create_payload_packet(1200, nullptr, nullptr);
    std::memcpy(payload->payload_data, pattern(1200, 3).data(), 1200);
    udplink_connection_disconnect_packet disconnect{UDPLINK_CONNECTION_DISCONNECT_PACKET};

    std::vector<uint8_t> challenge_body = le(0x0102, 8);
    append(challenge_body, pattern(300, 0x40));
    std::vector<uint8_t> keep_alive_body = le(7, 4);
    append(keep_alive_body, le(600, 4));

    struct Case {
        const void* packet;
        uint64_t sequence;
        uint8_t prefix;
        int sequence_bytes;
        std::vector<uint8_t> body;
    };
    // Sizes follow 1 + sequence bytes + body + 16; the keep-alive case gives 1 + 3 + 8 + 16 = 28.
    const Case cases[] = {
        {&denied, 0, 0x11, 1, {}},
        {&challenge, 0x0100, 0x22, 2, challenge_body},
        {&response, 0xFF, 0x13, 1, challenge_body},
        {&keep_alive, 0x123456, 0x34, 3, keep_alive_body},
        {payload, ~0ULL, 0x85, 8, pattern(1200, 3)},
        {&disconnect, 0x0100000000ULL, 0x56, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.prefix));
        auto written = write(c.packet, c.sequence);
        EXPECT_EQ(seal(c.prefix, c.sequence, c.sequence_bytes, c.body, key), written);
        EXPECT_EQ(1 + c.sequence_bytes + c.body.size() + 16, written.size());
    }
    udplink_default_free_function(nullptr, payload);
}

// Pins the bytes themselves, so that a change of cipher, nonce or associated
// data layout cannot pass unnoticed.
TEST_F(PacketFixture, KeepAliveBytesArePinned) {
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 7, 600};
    // Sequence 0x0100 needs two sequence bytes, so the packet is 1 + 2 + 8 + 16 bytes long.
    auto written = write(&keep_alive, 0x0100);
    EXPECT_EQ("2400010d7a154775d6b2dcab151a29cc31468ccb816224c228a032",
              to_hex(written.data(), written.size()));
}

TEST_F(PacketFixture, ConnectionRequestIsPlainAndExactly1078Bytes) {
    udplink_connection_request_packet request{};
    request.packet_type = UDPLINK_CONNECTION_REQUEST_PACKET;
    std::memcpy(request.version_info, UDPLINK_VERSION_INFO, 13);
    request.protocol_id = kProtocolId;
    request.connect_token_expire_timestamp = 0x0000000065000000ULL;
    std::memcpy(request.connect_token_nonce, pattern(24, 0x20).data(), 24);
    std::memcpy(request.connect_token_data, pattern(1024, 0x55).data(), 1024);

    // Type 0, then 13 + 8 + 8 + 24 + 1024 bytes, which makes 1078. No sequence is written, so the
    // 99 passed to write does not appear in the bytes.
    std::vector<uint8_t> expected{0};
    append(expected, std::vector<uint8_t>(UDPLINK_VERSION_INFO, UDPLINK_VERSION_INFO + 13));
    append(expected, le(kProtocolId, 8));
    append(expected, le(0x65000000, 8));
    append(expected, pattern(24, 0x20));
    append(expected, pattern(1024, 0x55));
    ASSERT_EQ(1078u, expected.size());
    EXPECT_EQ(expected, write(&request, 99));
    // Byte 13 is the last version info byte, which must be zero; the "request version zero byte"
    // case shows a request is refused otherwise.
    EXPECT_EQ(0, expected[13]);
}

TEST_F(PacketFixture, EveryEncryptedTypeReadsBackItsFields) {
    uint64_t sequence = 0;
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 9, 12};
    auto* k = static_cast<udplink_connection_keep_alive_packet*>(
        read(write(&keep_alive, 300), &sequence, key.data()));
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(300u, sequence);
    EXPECT_EQ(9u, k->client_index);
    EXPECT_EQ(12u, k->max_clients);
    udplink_default_free_function(nullptr, k);

    udplink_connection_challenge_packet challenge{UDPLINK_CONNECTION_CHALLENGE_PACKET, 77, {}};
    challenge.challenge_token_data[299] = 0xAB;
    auto* c = static_cast<udplink_connection_challenge_packet*>(
        read(write(&challenge, 1), &sequence, key.data()));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(77u, c->challenge_token_sequence);
    EXPECT_EQ(0xAB, c->challenge_token_data[299]);
    udplink_default_free_function(nullptr, c);

    for (int bytes : {1, 1200}) {
        auto* payload = udplink_create_payload_packet(bytes, nullptr, nullptr);
        std::memset(payload->payload_data, 0x5A, static_cast<size_t>(bytes));
        auto* p = static_cast<udplink_connection_payload_packet*>(
            read(write(payload, 2), &sequence, key.data()));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(static_cast<uint32_t>(bytes), p->payload_bytes);
        EXPECT_EQ(0x5A, p->payload_data[bytes - 1]);
        // Maps the data pointer back to the packet that holds it.
        EXPECT_EQ(p, udplink_payload_packet_from_data(p->payload_data));
        udplink_default_free_function(nullptr, p);
        udplink_default_free_function(nullptr, payload);
    }

    for (uint8_t type : {UDPLINK_CONNECTION_DENIED_PACKET, UDPLINK_CONNECTION_DISCONNECT_PACKET}) {
        // Denied and disconnect packets have no fields, so one type byte serves as the packet to
        // write, and the packet read back starts with that type.
        auto* d = static_cast<uint8_t*>(read(write(&type, 5), &sequence, key.data()));
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(type, *d);
        udplink_default_free_function(nullptr, d);
    }
}

// A request carrying a real private token, encrypted with `private_key`.
std::vector<uint8_t> request_bytes(const std::vector<uint8_t>& private_key, uint64_t expire) {
    udplink_connect_token_private token{};
    token.client_id = 42;
    token.timeout_seconds = 5;
    token.num_server_addresses = 1;
    udplink_parse_address("127.0.0.1:4445", &token.server_addresses[0]);
    uint8_t data[1024];
    udplink_write_connect_token_private(&token, data, 1024);
    auto nonce = pattern(24, 0x20);
    // The token is sealed with the version info, protocol id and expire time, so changing the
    // expire field in the header makes decryption fail: the "request expire changed" case flips
    // byte 22, which is 1 + 13 + 8, the first expire byte.
    udplink_encrypt_connect_token_private(data, 1024,
                                          reinterpret_cast<const uint8_t*>(UDPLINK_VERSION_INFO),
                                          kProtocolId, expire, nonce.data(), private_key.data());
    std::vector<uint8_t> packet{0};
    append(packet, std::vector<uint8_t>(UDPLINK_VERSION_INFO, UDPLINK_VERSION_INFO + 13));
    append(packet, le(kProtocolId, 8));
    append(packet, le(expire, 8));
    append(packet, nonce);
    packet.insert(packet.end(), data, data + 1024);
    return packet;
}

TEST_F(PacketFixture, RequestDecryptsItsTokenInPlace) {
    // Starts at 5 to show that reading a request resets the sequence to 0, since requests carry
    // none. No read key is needed, and the private token is decrypted in place inside
    // connect_token_data.
    uint64_t sequence = 5;
    auto* r = static_cast<udplink_connection_request_packet*>(
        read(request_bytes(private_key, 1001), &sequence, nullptr));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0u, sequence);
    EXPECT_EQ(1001u, r->connect_token_expire_timestamp);
    udplink_connect_token_private token;
    ASSERT_EQ(1, udplink_read_connect_token_private(r->connect_token_data, 1024, &token));
    EXPECT_EQ(42u, token.client_id);
    EXPECT_EQ(5, token.timeout_seconds);
    udplink_default_free_function(nullptr, r);
}

// Describes one bad datagram, the reader inputs to use with it (read key, whether requests are
// allowed, private key) and the log line it must produce.
struct RefusedCase {
    const char* name;
    std::function<std::vector<uint8_t>(PacketFixture&)> bytes;
    bool with_read_key;
    bool request_allowed;
    bool with_private_key;
    std::string line;
};

TEST_F(PacketFixture, RefusesBadDatagramsWithTheirReason) {
    auto payload_of = [](int n) {
        return
            [n](PacketFixture& f) { return seal(0x15, 3, 1, std::vector<uint8_t>(n, 1), f.key); };
    };
    auto request = [](uint64_t expire, std::function<void(std::vector<uint8_t>&)> change) {
        return [expire, change](PacketFixture& f) {
            auto bytes = request_bytes(f.private_key, expire);
            change(bytes);
            return bytes;
        };
    };
    auto same = [](std::vector<uint8_t>&) {};
    // Offsets into a request: byte 0 is the type, 1 to 13 the version info, 14 to 21 the protocol
    // id (so 14 ^= 1 turns ...88 into ...89), and 22 to 29 the expire time. Encrypted minimums: 17
    // bytes is one short of 1 + 1 + 16. The 0x84 prefix needs 1 + 8 + 16 = 25 bytes but has only
    // 24. Body sizes: challenge and response 308, keep-alive 8, payload 1 to 1200.
    const RefusedCase cases[] = {
        {"empty", [](PacketFixture&) { return std::vector<uint8_t>{}; }, true, true, true,
         "ignored packet. buffer length is less than 1\n"},
        {"request not allowed", request(2000, same), true, false, true,
         "ignored connection request packet. packet type is not allowed\n"},
        {"request 1077", request(2000, [](auto& b) { b.pop_back(); }), true, true, true,
         "ignored connection request packet. bad packet length (expected 1078, got 1077)\n"},
        {"request 1079", request(2000, [](auto& b) { b.push_back(0); }), true, true, true,
         "ignored connection request packet. bad packet length (expected 1078, got 1079)\n"},
        {"request without private key", request(2000, same), true, true, false,
         "ignored connection request packet. no private key\n"},
        {"request version", request(2000, [](auto& b) { b[12] = '3'; }), true, true, true,
         "ignored connection request packet. bad version info\n"},
        {"request version zero byte", request(2000, [](auto& b) { b[13] = '!'; }), true, true, true,
         "ignored connection request packet. bad version info\n"},
        {"request protocol", request(2000, [](auto& b) { b[14] ^= 1; }), true, true, true,
         "ignored connection request packet. wrong protocol id. expected 1122334455667788, got "
         "1122334455667789\n"},
        {"request expires this second", request(1000, same), true, true, true,
         "ignored connection request packet. connect token expired\n"},
        {"request expire changed", request(2000, [](auto& b) { b[22] ^= 1; }), true, true, true,
         "ignored connection request packet. connect token failed to decrypt\n"},
        {"request token tag", request(2000, [](auto& b) { b.back() ^= 1; }), true, true, true,
         "ignored connection request packet. connect token failed to decrypt\n"},
        {"no read key", payload_of(4), false, true, true,
         "ignored encrypted packet. no read packet key for this address\n"},
        {"17 bytes", [](PacketFixture&) { return std::vector<uint8_t>(17, 0x15); }, true, true,
         true, "ignored encrypted packet. packet is too small to be valid (17 bytes)\n"},
        {"type 7", [](PacketFixture&) { return std::vector<uint8_t>(30, 0x17); }, true, true, true,
         "ignored encrypted packet. packet type 7 is invalid\n"},
        {"type 0 with sequence bytes",
         [](PacketFixture&) { return std::vector<uint8_t>(30, 0x10); }, true, true, true,
         "ignored encrypted packet. packet type 0 is invalid\n"},
        {"type 15", [](PacketFixture&) { return std::vector<uint8_t>(30, 0x1F); }, true, true, true,
         "ignored encrypted packet. packet type 15 is invalid\n"},
        {"sequence bytes 0", [](PacketFixture&) { return std::vector<uint8_t>(30, 0x04); }, true,
         true, true, "ignored encrypted packet. sequence bytes 0 is out of range [1,8]\n"},
        {"sequence bytes 9", [](PacketFixture&) { return std::vector<uint8_t>(30, 0x94); }, true,
         true, true, "ignored encrypted packet. sequence bytes 9 is out of range [1,8]\n"},
        {"no room for mac", [](PacketFixture&) { return std::vector<uint8_t>(24, 0x84); }, true,
         true, true,
         "ignored encrypted packet. buffer is too small for sequence bytes + encryption mac\n"},
        {"bad tag",
         [](PacketFixture& f) {
             auto b = seal(0x15, 3, 1, {1, 2, 3}, f.key);
             b.back() ^= 0x80;
             return b;
         },
         true, true, true, "ignored encrypted packet. failed to decrypt\n"},
        {"wrong key", [](PacketFixture&) { return seal(0x15, 3, 1, {1}, pattern(32, 0)); }, true,
         true, true, "ignored encrypted packet. failed to decrypt\n"},
        {"prefix changed",
         [](PacketFixture& f) {
             auto b = seal(0x15, 3, 1, {1}, f.key);
             b[0] = 0x14;
             return b;
         },
         true, true, true, "ignored encrypted packet. failed to decrypt\n"},
        {"empty payload", payload_of(0), true, true, true,
         "ignored connection payload packet. payload is too small\n"},
        {"payload 1201", payload_of(1201), true, true, true,
         "ignored connection payload packet. payload is too large\n"},
        {"denied with body", [](PacketFixture& f) { return seal(0x11, 3, 1, {0}, f.key); }, true,
         true, true, "ignored connection denied packet. decrypted packet data is wrong size\n"},
        {"challenge short",
         [](PacketFixture& f) { return seal(0x12, 3, 1, std::vector<uint8_t>(307), f.key); }, true,
         true, true, "ignored connection challenge packet. decrypted packet data is wrong size\n"},
        {"response long",
         [](PacketFixture& f) { return seal(0x13, 3, 1, std::vector<uint8_t>(309), f.key); }, true,
         true, true, "ignored connection response packet. decrypted packet data is wrong size\n"},
        {"keep-alive short",
         [](PacketFixture& f) { return seal(0x14, 3, 1, std::vector<uint8_t>(7), f.key); }, true,
         true, true, "ignored connection keep alive packet. decrypted packet data is wrong size\n"},
        {"disconnect with body", [](PacketFixture& f) { return seal(0x16, 3, 1, {0}, f.key); },
         true, true, true,
         "ignored connection disconnect packet. decrypted packet data is wrong size\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so logged() sees only this case's lines; on failure the message shows the
        // last line logged.
        udplink_test::clear_log();
        uint8_t allowed[UDPLINK_CONNECTION_NUM_PACKETS] = {1, 1, 1, 1, 1, 1, 1};
        allowed[0] = c.request_allowed;
        auto bytes = c.bytes(*this);
        uint64_t sequence = 0;
        void* packet = udplink_read_packet(bytes.data(), static_cast<int>(bytes.size()), &sequence,
                                           c.with_read_key ? key.data() : nullptr, kProtocolId,
                                           1000, c.with_private_key ? private_key.data() : nullptr,
                                           allowed, &replay, nullptr, nullptr);
        EXPECT_EQ(nullptr, packet);
        EXPECT_TRUE(logged(c.line))
            << (udplink_test::log_lines().empty() ? std::string("(nothing logged)")
                                                  : udplink_test::log_lines().back());
    }
}

TEST_F(PacketFixture, DisallowedEncryptedTypeIsRefused) {
    // Index 4 is the keep-alive type, and it is the only type disallowed here.
    uint8_t allowed[UDPLINK_CONNECTION_NUM_PACKETS] = {1, 1, 1, 1, 0, 1, 1};
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 0, 0};
    uint64_t sequence = 0;
    EXPECT_EQ(nullptr, read(write(&keep_alive, 1), &sequence, key.data(), nullptr, allowed));
    EXPECT_TRUE(logged("ignored encrypted packet. packet type 4 is not allowed\n"));
}

TEST_F(PacketFixture, ReplayedSequenceIsIgnoredAndTheSameSequence256HigherAccepted) {
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 0, 1};
    uint64_t sequence = 0;
    // The packet is freed either way, and only whether read returned one is reported.
    auto accept = [&](uint64_t s) {
        void* p = read(write(&keep_alive, s), &sequence, key.data(), &replay);
        udplink_default_free_function(nullptr, p);
        return p != nullptr;
    };
    EXPECT_TRUE(accept(5));
    EXPECT_FALSE(accept(5));
    EXPECT_TRUE(
        logged("ignored connection payload packet. sequence 0000000000000005 already "
               "received (replay protection)\n"));
    // 3 is older than 5 but inside the window and not yet seen, so it is accepted.
    EXPECT_TRUE(accept(3));  // late but inside the window
    EXPECT_TRUE(accept(5 + 256));
    // Once 261 has been received, 5 + 256 <= 261 puts 5 behind the window. 7 is still accepted
    // because 7 + 256 > 261 and 7 was never received.
    EXPECT_FALSE(accept(5));  // now too old
    EXPECT_FALSE(accept(4));  // 4 + 256 <= 261: behind the window
    EXPECT_TRUE(accept(7));
}

// A forged packet with a huge sequence must not move the window: only
// authenticated packets are recorded.
TEST_F(PacketFixture, ForgedSequenceDoesNotBlockTheConnection) {
    // Sealed under a different key, so authentication fails before the sequence can reach the
    // replay window.
    auto forged = seal(0x85, ~0ULL - 1, 8, {1, 2, 3}, pattern(32, 0x99));
    uint64_t sequence = 0;
    EXPECT_EQ(nullptr, read(forged, &sequence, key.data(), &replay));
    EXPECT_EQ(0u, replay.most_recent_sequence);
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 0, 1};
    void* p = read(write(&keep_alive, 1), &sequence, key.data(), &replay);
    EXPECT_NE(nullptr, p);
    udplink_default_free_function(nullptr, p);
}

TEST_F(PacketFixture, ReplayIsNotCheckedForHandshakePackets) {
    udplink_connection_challenge_packet challenge{UDPLINK_CONNECTION_CHALLENGE_PACKET, 1, {}};
    uint64_t sequence = 0;
    // The same challenge with the same sequence is accepted twice, so replay state is not applied
    // to this handshake type.
    for (int i = 0; i < 2; ++i) {
        void* p = read(write(&challenge, 4), &sequence, key.data(), &replay);
        EXPECT_NE(nullptr, p);
        udplink_default_free_function(nullptr, p);
    }
}

// Counts every call to counting_free, the free function given to the queue.
int g_frees = 0;
void counting_free(void*, void* pointer) {
    ++g_frees;
    udplink_default_free_function(nullptr, pointer);
}

TEST_F(PacketFixture, QueueHolds256InOrderAndFreesTheOverflow) {
    g_frees = 0;
    udplink_packet_queue queue;
    udplink_packet_queue_init(&queue, nullptr, counting_free);
    for (int i = 0; i < 256; ++i) {
        auto* p = udplink_create_payload_packet(1, nullptr, nullptr);
        p->payload_data[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(1, udplink_packet_queue_push(&queue, p, 1000 + i));
    }
    // The 257th push finds the queue full, returns 0 and frees the packet through the queue's free
    // function, so g_frees becomes 1.
    EXPECT_EQ(0, udplink_packet_queue_push(&queue,
                                           udplink_create_payload_packet(1, nullptr, nullptr), 9));
    EXPECT_EQ(1, g_frees);

    uint64_t sequence = 0;
    for (int i = 0; i < 10; ++i) {
        // Packets come out first in, first out, with the sequences they were pushed with. They are
        // freed directly, so g_frees does not change.
        auto* p = static_cast<udplink_connection_payload_packet*>(
            udplink_packet_queue_pop(&queue, &sequence));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(static_cast<uint64_t>(1000 + i), sequence);
        EXPECT_EQ(i, p->payload_data[0]);
        udplink_default_free_function(nullptr, p);
    }
    // Clear frees the 246 packets still queued through counting_free, which brings the count to
    // 247.
    udplink_packet_queue_clear(&queue);
    EXPECT_EQ(1 + 246, g_frees);
    EXPECT_EQ(nullptr, udplink_packet_queue_pop(&queue, &sequence));
}

}  // namespace
