// Time-outs, refusals and server fallback, with time passed in explicitly.
#include <string>
#include <vector>

#include "loopback_fixture.h"
#include "udplink/udplink_socket.h"

namespace {

using udplink_test::count_logged;
using udplink_test::logged;
using udplink_test::LoopbackTest;

// A bound socket that never answers, standing in for a dead server.
class SilentPeer {
  public:
    // Binds a free loopback port and never reads from it. A client sent there gets no answer, so
    // only its own timers move its state.
    SilentPeer() {
        udplink_parse_address("127.0.0.1:0", &address_);
        udplink_socket_create(&socket_, &address_, 65536, 65536);
    }
    ~SilentPeer() { udplink_socket_destroy(&socket_); }
    // Text form with the bound port, as make_token and the expected log lines need it.
    std::string text() const { return "127.0.0.1:" + std::to_string(address_.port); }

  private:
    udplink_address address_;
    udplink_socket socket_;
};

class TimeoutTest : public LoopbackTest {
  protected:
    // Steps (0.1 s apart, client only) until just before `seconds` have passed.
    void run_client_until(udplink_client* client, double seconds) {
        // Example: with now at 0 and seconds at 5, the last update lands near 4.9, just short of
        // the deadline. The test's next explicit update then decides whether the time-out fires.
        double end = now + seconds;
        while (now + 0.1 < end) {
            now += 0.1;
            udplink_client_update(client, now);
        }
    }
};

// The token's time-out is 5 seconds. The client is still sending requests just before that, times
// out just after, and with one server has nothing left to try.
TEST_F(TimeoutTest, RequestTimesOutAfterTheTokenTimeout) {
    SilentPeer dead;
    auto* client = add_client();
    udplink_client_connect(client, make_token({dead.text()}, 30, 5).data());
    run_client_until(client, 5.0);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST, udplink_client_state(client));
    // now sits near 4.9, so adding 0.2 crosses the 5-second time-out.
    udplink_client_update(client, now + 0.2);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTION_REQUEST_TIMED_OUT, udplink_client_state(client));
    EXPECT_TRUE(logged("client connect failed. connection request timed out\n"));
    EXPECT_TRUE(logged("client has no more servers to connect to\n"));
    EXPECT_STREQ("connection request timed out",
                 udplink_client_state_name(udplink_client_state(client)));
}

TEST_F(TimeoutTest, ResponseTimesOutWhenTheServerFallsSilent) {
    start_server();
    auto* client = add_client();
    udplink_client_connect(client, make_token({server_text()}, 30, 3).data());
    step();  // request out, challenge back
    // From here only the client is updated, so its connection response is never answered.
    update_server = false;
    step();  // challenge read, response out and never answered
    ASSERT_EQ(UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE, udplink_client_state(client));
    // Cleared so the time-out line checked below can only come from this phase.
    udplink_test::clear_log();
    run_client_until(client, 3.0);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE, udplink_client_state(client));
    // About 2.9 plus 0.3 passes the 3-second time-out set in the token.
    udplink_client_update(client, now + 0.3);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTION_RESPONSE_TIMED_OUT, udplink_client_state(client));
    EXPECT_TRUE(logged("client connect failed. connection response timed out\n"));
}

TEST_F(TimeoutTest, ConnectionTimesOutOnBothSides) {
    start_server();
    auto* client = add_client();
    ASSERT_TRUE(connect(client, make_token({server_text()}, 30, 2)));
    // Taken once the handshake has finished; both sides' time-outs are measured from here.
    double connected_at = now;
    update_server = false;
    run_client_until(client, 2.0);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(client));
    // 2.3 seconds without hearing the server exceeds the 2-second time-out.
    udplink_client_update(client, connected_at + 2.3);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTION_TIMED_OUT, udplink_client_state(client));
    EXPECT_TRUE(logged("client connection timed out\n"));
    // No disconnect packets: the server learns of it only by its own time-out.
    // The keep-alives queued meanwhile count as heard from at this update.
    udplink_server_update(server, connected_at + 2.5);
    // Worked example: the server last heard the client at connected_at + 2.5, and 2.5 plus the
    // 2-second time-out gives 4.5. So 4.4 keeps the client and 4.5 drops it.
    EXPECT_EQ(1, udplink_server_num_connected_clients(server));
    udplink_server_update(server, connected_at + 4.4);
    EXPECT_EQ(1, udplink_server_num_connected_clients(server));
    udplink_server_update(server, connected_at + 4.5);
    EXPECT_EQ(0, udplink_server_num_connected_clients(server));
    EXPECT_TRUE(logged("server timed out client 0\n"));
}

TEST_F(TimeoutTest, ServerTimesOutOneClientPerUpdate) {
    start_server();
    auto* a = add_client();
    auto* b = add_client();
    ASSERT_TRUE(connect(a, make_token({server_text()}, 30, 2, 1)));
    ASSERT_TRUE(connect(b, make_token({server_text()}, 30, 2, 2)));
    udplink_test::clear_log();
    // A 10-second jump puts both clients past their 2-second time-out. Only slot 0 is dropped in
    // this update; slot 1 waits for the next one.
    udplink_server_update(server, now + 10.0);
    EXPECT_EQ(1, count_logged("server timed out client 0\n"));
    EXPECT_EQ(0, count_logged("server timed out client 1\n"));
    EXPECT_EQ(1, udplink_server_num_connected_clients(server));
    udplink_server_update(server, now + 10.1);
    EXPECT_EQ(1, count_logged("server timed out client 1\n"));
    EXPECT_EQ(0, udplink_server_num_connected_clients(server));
    // Two connect events followed by two disconnect events, in slot order.
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(0, events[2].connected);
    EXPECT_EQ(0, events[3].connected);
}

// The caller's time may jump (a stalled thread, a time value set anew). A
// connected slot keeps its keys: a newcomer that arrives in the same update
// gets a mapping of its own, and both connections work on.
TEST_F(TimeoutTest, ATimeJumpDoesNotHandAConnectedSlotsKeysToANewcomer) {
    start_server();
    auto* a = add_client();
    auto* b = add_client();
    ASSERT_TRUE(connect(a, make_token({server_text()}, 30, 5, 1)));
    udplink_client_connect(b, make_token({server_text()}, 30, 5, 2).data());
    const double jump = 10.0;  // twice the timeout
    // 60 rounds of 0.11 seconds give b time to finish its handshake, while the server always runs
    // 10 seconds ahead of the clients.
    for (int i = 0; i < 60; ++i) {
        now += 0.11;
        udplink_client_update(a, now);  // a keep-alive, then b's request
        udplink_client_update(b, now);
        udplink_server_update(server, now + jump);
    }
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(a));
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(b));
    ASSERT_EQ(2, udplink_server_num_connected_clients(server));

    // One packet each way over slot 0 must arrive and decrypt. That shows slot 0 still holds a's
    // keys after b connected.
    uint8_t data[] = {1, 2, 3};
    udplink_server_send_packet(server, 0, data, 3);
    udplink_client_send_packet(a, data, 3);
    now += 0.11;
    udplink_client_update(a, now);
    udplink_server_update(server, now + jump);
    int bytes = 0;
    uint8_t* at_client = udplink_client_receive_packet(a, &bytes, nullptr);
    ASSERT_NE(nullptr, at_client);
    udplink_client_free_packet(a, at_client);
    uint8_t* at_server = udplink_server_receive_packet(server, 0, &bytes, nullptr);
    ASSERT_NE(nullptr, at_server);
    udplink_server_free_packet(server, at_server);
}

TEST_F(TimeoutTest, FullServerDeniesTheConnection) {
    // A server with room for a single client, so b's request finds it full once a has connected.
    start_server("127.0.0.1:0", 1);
    auto* a = add_client();
    auto* b = add_client();
    ASSERT_TRUE(connect(a, make_token({server_text()}, 30, 5, 1)));
    udplink_client_connect(b, make_token({server_text()}, 30, 5, 2).data());
    // Five steps let b's request be denied and the denial reach b.
    for (int i = 0; i < 5; ++i) step();
    EXPECT_TRUE(logged("server denied connection request. server is full\n"));
    EXPECT_TRUE(logged("client should disconnect -> connection denied\n"));
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTION_DENIED, udplink_client_state(b));
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(a));
}

TEST_F(TimeoutTest, TokenIsRefusedFromASecondAddressButRepeatsFromTheFirst) {
    start_server();
    auto* a = add_client();
    auto* b = add_client();
    auto token = make_token({server_text()});
    udplink_client_connect(a, token.data());
    udplink_client_update(a, now + 0.2);  // one request
    udplink_client_update(a, now + 0.4);  // the same request again
    // The server handles both queued requests from a's address in this one update and answers each
    // with a challenge.
    udplink_server_update(server, now + 0.4);
    EXPECT_EQ(2, count_logged("server sent connection challenge packet\n"));

    // b sends from its own socket, so the same token now arrives from a second address.
    udplink_client_connect(b, token.data());
    udplink_client_update(b, now + 0.6);
    udplink_server_update(server, now + 0.6);
    EXPECT_TRUE(logged("server ignored connection request. connect token has already been used\n"));
    // Still 2: the server sent no challenge for b's request.
    EXPECT_EQ(2, count_logged("server sent connection challenge packet\n"));
}

TEST_F(TimeoutTest, ForgedChallengeTokenIsRefused) {
    start_server();
    auto* client = add_client();
    auto token = make_token({server_text()});
    udplink_client_connect(client, token.data());
    step();  // the server now holds a mapping for the client's address
    udplink_connect_token decoded;
    // The public token supplies client_to_server_key. The forged response is therefore sealed with
    // the right key, and the server's refusal comes at the challenge-token step.
    ASSERT_EQ(1, udplink_read_connect_token(token.data(), 2048, &decoded));
    // A zero-filled challenge token the server never issued.
    udplink_connection_response_packet response{UDPLINK_CONNECTION_RESPONSE_PACKET, 0, {}};
    std::vector<uint8_t> bytes(UDPLINK_MAX_PACKET_BYTES);
    // Trimmed to the length the writer returns, so only the packet bytes are sent.
    bytes.resize(static_cast<size_t>(
        udplink_write_packet(&response, bytes.data(), static_cast<int>(bytes.size()), 50,
                             decoded.client_to_server_key, udplink_test::kLoopbackProtocolId)));
    send_from_client(client, bytes);
    udplink_server_update(server, now);
    EXPECT_TRUE(logged("server ignored connection response. failed to decrypt challenge token\n"));
    EXPECT_EQ(0, udplink_server_num_connected_clients(server));
}

TEST_F(TimeoutTest, ServerRefusesATokenInItsExpirySecond) {
    start_server();
    auto* client = add_client();
    // The token expires 30 seconds after it is created. Moving the wall clock forward by 30 lands
    // exactly in its expiry second, which the server refuses; one second back it is accepted.
    auto token = make_token({server_text()}, 30);
    wall_clock += 30;
    udplink_client_connect(client, token.data());
    step();
    EXPECT_TRUE(logged("ignored connection request packet. connect token expired\n"));
    // The refused client keeps sending requests, so the later steps can still succeed.
    EXPECT_EQ(UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST, udplink_client_state(client));
    wall_clock -= 1;
    step();
    step();
    EXPECT_TRUE(logged("server sent connection challenge packet\n"));
}

TEST_F(TimeoutTest, ClientGivesUpWhenItsTokenExpires) {
    SilentPeer dead;
    auto* client = add_client();
    // The 60-second time-out is longer than the 30-second expiry, so the expiry is what ends the
    // attempt.
    udplink_client_connect(client, make_token({dead.text()}, 30, 60).data());
    double started = now;
    run_client_until(client, 30.0);
    // At 29.95 seconds the token is still valid; at 30.0 it has expired.
    udplink_client_update(client, started + 29.95);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_SENDING_CONNECTION_REQUEST, udplink_client_state(client));
    udplink_client_update(client, started + 30.0);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECT_TOKEN_EXPIRED, udplink_client_state(client));
    EXPECT_TRUE(logged("client connect failed. connect token expired\n"));
}

TEST_F(TimeoutTest, SecondServerIsTriedAfterTheFirstTimesOut) {
    SilentPeer dead;
    start_server();
    auto* client = add_client();
    udplink_client_connect(client, make_token({dead.text(), server_text()}, 30, 2).data());
    EXPECT_TRUE(logged("client connecting to server " + dead.text() + " [1/2]\n"));
    // Server updates stay off during the dead server's 2-second time-out and resume before the
    // step that crosses it.
    update_server = false;
    run_client_until(client, 2.0);
    update_server = true;
    // The 0.3-second step crosses the 2-second time-out, so the client moves on to the second
    // address in the token.
    step(0.3);
    EXPECT_TRUE(logged("client connect failed. connection request timed out\n"));
    EXPECT_TRUE(logged("client connecting to next server " + server_text() + " [2/2]\n"));
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(client));
    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    EXPECT_EQ(server_text(),
              std::string(udplink_address_to_string(udplink_client_server_address(client), text)));
}

TEST_F(TimeoutTest, RequestsOutsideTheTokenAreRefused) {
    start_server();
    auto* client = add_client();
    udplink_client_connect(client, make_token({"127.0.0.1:1"}).data());
    // Point the client at the real server while the token names another.
    udplink_parse_address(server_text().c_str(), &client->server_address);
    step();
    EXPECT_TRUE(logged(
        "server ignored connection request. server address not in connect token whitelist\n"));

    // 2048 bytes that do not read as a connect token; connect must put the client straight into
    // the invalid-token state.
    std::vector<uint8_t> garbage(2048, 0);
    udplink_client_connect(client, garbage.data());
    EXPECT_EQ(UDPLINK_CLIENT_STATE_INVALID_CONNECT_TOKEN, udplink_client_state(client));
}

}  // namespace
