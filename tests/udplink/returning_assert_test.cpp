// The assert hook may return (a test's or a fuzzer's does). A check in front
// of a fixed buffer then refuses the call instead of going on past its end.
#include <functional>
#include <string>
#include <vector>

#include "loopback_fixture.h"
#include "udplink/udplink_socket.h"

namespace {

using udplink_test::LoopbackTest;
using udplink_test::pattern;

// Counts calls into the assert hook. SetUp resets it, and each case compares the count before and
// after its call, so the total across tests never matters.
int g_failed_checks = 0;

// Returns instead of stopping the process, so the library carries on past each failed check; the
// tests then see whether the guarded call refused its work.
void count_failed_check(const char*, const char*, const char*, int) { ++g_failed_checks; }

class ReturningAssertTest : public LoopbackTest {
  protected:
    // The counting hook is installed only after the base setup has run. TearDown clears it before
    // the base teardown, so the hook covers just the test body.
    void SetUp() override {
        LoopbackTest::SetUp();
        g_failed_checks = 0;
        udplink_set_assert_function(count_failed_check);
    }
    void TearDown() override {
        udplink_set_assert_function(nullptr);
        LoopbackTest::TearDown();
    }
};

// Each case must raise at least one check. Afterwards the connection made before the cases must
// look untouched: same next sequence numbers, still connected on both sides, and nothing waiting
// to be received.
TEST_F(ReturningAssertTest, BadSendsAreRefusedAndLeaveTheConnectionAsItWas) {
    start_server();
    auto* client = add_client();
    ASSERT_TRUE(connect(client, make_token({server_text()})));
    // Read before any case runs, so a refused send that still used up a sequence number shows at
    // the comparisons after the loop.
    uint64_t server_sequence = udplink_server_next_packet_sequence(server, 0);
    uint64_t client_sequence = udplink_client_next_packet_sequence(client);
    // One buffer shared by every case. The "too large" cases pass all 5000 bytes of it; the others
    // pass only 0, 1 or -1.
    std::vector<uint8_t> big(5000, 0x5A);

    // The name is handed to SCOPED_TRACE, so a failed expectation reports which case broke.
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"server payload too large",
         [&] { udplink_server_send_packet(server, 0, big.data(), 5000); }},
        {"server payload empty", [&] { udplink_server_send_packet(server, 0, big.data(), 0); }},
        {"slot past the last", [&] { udplink_server_send_packet(server, 600, big.data(), 1); }},
        {"negative slot", [&] { udplink_server_send_packet(server, -1, big.data(), 1); }},
        {"client payload too large", [&] { udplink_client_send_packet(client, big.data(), 5000); }},
        {"client payload negative", [&] { udplink_client_send_packet(client, big.data(), -1); }},
        {"too many slots", [&] { udplink_server_start(server, UDPLINK_MAX_CLIENTS + 1); }},
        {"token with 33 servers",
         [&] {
             // 33 server texts, a count the generator must refuse by returning 0; the token buffer
             // is full size, so a write there stays inside it.
             std::vector<const char*> texts(33, "127.0.0.1:1");
             std::vector<uint8_t> token(UDPLINK_CONNECT_TOKEN_BYTES);
             auto user_data = pattern(UDPLINK_USER_DATA_BYTES, 0);
             EXPECT_EQ(0, udplink_generate_connect_token(33, texts.data(), texts.data(), 30, 5, 1,
                                                         1, private_key.data(), user_data.data(),
                                                         token.data()));
         }},
        {"receive batch too large",
         [&] {
             // Every buffer is sized for 16 full packets, the batch the case name calls too large,
             // so nothing the call might write falls outside the vectors.
             std::vector<udplink_address> from(16);
             std::vector<uint8_t> data(16 * UDPLINK_MAX_PACKET_BYTES);
             std::vector<int> bytes(16);
             int more = 0;
             EXPECT_EQ(0, udplink_socket_receive_packets(&server->socket_ipv4, from.data(),
                                                         data.data(), UDPLINK_MAX_PACKET_BYTES,
                                                         bytes.data(), 16, &more));
         }},
    };
    // A call that returned without raising a check fails here, even if it did nothing harmful.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = g_failed_checks;
        c.call();
        EXPECT_GT(g_failed_checks, before);
    }

    EXPECT_EQ(server_sequence, udplink_server_next_packet_sequence(server, 0));
    EXPECT_EQ(client_sequence, udplink_client_next_packet_sequence(client));
    // One step gives any packet that slipped through a chance to arrive; both receive calls must
    // then return null.
    step();
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(client));
    EXPECT_EQ(1, udplink_server_num_connected_clients(server));
    int bytes = 0;
    EXPECT_EQ(nullptr, udplink_server_receive_packet(server, 0, &bytes, nullptr));
    EXPECT_EQ(nullptr, udplink_client_receive_packet(client, &bytes, nullptr));
}

// Each writer gets a 4096-byte buffer but is told it has only kGiven bytes. Every case must raise
// a check and leave every byte from kGiven onward untouched.
TEST_F(ReturningAssertTest, WritersStopAtTheBufferTheyAreGiven) {
    auto key = pattern(32, 1);
    auto payload_bytes = pattern(100, 0);
    // The 100 payload bytes alone cannot fit in the 40 bytes the writer is given.
    udplink_connection_payload_packet payload{UDPLINK_CONNECTION_PAYLOAD_PACKET, 100,
                                              payload_bytes.data()};
    udplink_connection_request_packet request{};
    udplink_challenge_token challenge{};
    udplink_connect_token_private private_token{};
    // One parsed address gives the token writers real address data to lay out.
    private_token.num_server_addresses = 1;
    udplink_parse_address("127.0.0.1:1", &private_token.server_addresses[0]);
    udplink_connect_token public_token{};
    public_token.num_server_addresses = 1;
    udplink_parse_address("127.0.0.1:1", &public_token.server_addresses[0]);

    // The limit passed to every writer except the keyless case. That case gets 2000 bytes and must
    // refuse only because its key is null.
    const int kGiven = 40;
    const struct {
        const char* name;
        std::function<void(uint8_t*)> write;
    } cases[] = {
        {"payload packet",
         [&](uint8_t* b) {
             EXPECT_EQ(0, udplink_write_packet(&payload, b, kGiven, 1, key.data(), 1));
         }},
        {"request packet",
         [&](uint8_t* b) {
             EXPECT_EQ(0, udplink_write_packet(&request, b, kGiven, 1, key.data(), 1));
         }},
        {"packet without a key",
         [&](uint8_t* b) { EXPECT_EQ(0, udplink_write_packet(&payload, b, 2000, 1, nullptr, 1)); }},
        {"challenge token",
         [&](uint8_t* b) { udplink_write_challenge_token(&challenge, b, kGiven); }},
        {"challenge token sealed",
         [&](uint8_t* b) {
             EXPECT_EQ(0, udplink_encrypt_challenge_token(b, kGiven, 1, key.data()));
         }},
        {"private connect token",
         [&](uint8_t* b) { udplink_write_connect_token_private(&private_token, b, kGiven); }},
        {"private connect token sealed",
         [&](uint8_t* b) {
             EXPECT_EQ(0, udplink_encrypt_connect_token_private(
                              b, kGiven, reinterpret_cast<const uint8_t*>(UDPLINK_VERSION_INFO), 1,
                              2, key.data(), key.data()));
         }},
        {"public connect token",
         [&](uint8_t* b) { udplink_write_connect_token(&public_token, b, kGiven); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh 0xEE-filled buffer for each case, so bytes left by one case cannot hide a stray
        // write by the next.
        std::vector<uint8_t> buffer(4096, 0xEE);
        int before = g_failed_checks;
        c.write(buffer.data());
        EXPECT_GT(g_failed_checks, before);
        // Compares everything from kGiven to the end against 0xEE, so a single byte written past
        // the given size fails the case.
        EXPECT_EQ(std::vector<uint8_t>(buffer.size() - kGiven, 0xEE),
                  std::vector<uint8_t>(buffer.begin() + kGiven, buffer.end()));
    }

    std::vector<uint8_t> random(64, 0xEE);
    // A negative count must write nothing: all 64 canary bytes must still be 0xEE.
    udplink_random_bytes(random.data(), -1);
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), random);
}

}  // namespace
