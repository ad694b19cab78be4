// Handshake, payloads, keep-alives and disconnects between a real server and
// real clients on loopback.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loopback_fixture.h"

namespace {

using udplink_test::count_logged;
using udplink_test::logged;
using udplink_test::LoopbackTest;
using udplink_test::pattern;
using udplink_test::sealed_payload;

// Adds nothing to LoopbackTest; it only gives these tests their own suite name.
class ConnectionTest : public LoopbackTest {};

std::string client_text(udplink_client* client) {
    return "127.0.0.1:" + std::to_string(udplink_client_get_port(client));
}

TEST_F(ConnectionTest, HandshakeConnectsAndPayloadsFlowBothWays) {
    start_server();
    auto* client = add_client();
    ASSERT_NE(nullptr, client);
    // The token has a 30 s expiry, a 5 s timeout and client id 0xAB. The id shows up below both as
    // a number and, in the log, as 16 hex digits.
    ASSERT_TRUE(connect(client, make_token({server_text()}, 30, 5, 0xAB)));
    // An extra step after connect succeeds lets the server confirm the connection before the log
    // checks below.
    step();

    EXPECT_EQ(0, udplink_client_index(client));
    // 8 is start_server's default max_clients, which the client learns during the handshake.
    EXPECT_EQ(8, udplink_client_max_clients(client));
    ASSERT_EQ(1, udplink_server_num_connected_clients(server));
    EXPECT_TRUE(udplink_server_client_connected(server, 0));
    EXPECT_EQ(0xABu, udplink_server_client_id(server, 0));
    // make_token fills the user data with pattern(256, 0x30), whose first byte is 0x30.
    EXPECT_EQ(0x30, static_cast<const uint8_t*>(udplink_server_client_user_data(server, 0))[0]);
    EXPECT_TRUE(
        logged("server accepted client " + client_text(client) + " 00000000000000ab in slot 0\n"));
    EXPECT_TRUE(logged("my client connected to server\n"));
    EXPECT_TRUE(logged("server confirmed connection with client 0\n"));
    // record_event appends one entry per callback, so only the connect event exists so far.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(0, events[0].client_index);
    EXPECT_EQ(1, events[0].connected);
    EXPECT_EQ(client_text(client), events[0].address);

    // Covers both ends of the payload size range, a single byte and UDPLINK_MAX_PAYLOAD_BYTES.
    for (int bytes : {1, UDPLINK_MAX_PAYLOAD_BYTES}) {
        SCOPED_TRACE(bytes);
        // The two directions start their patterns at 1 and 100, so a payload delivered to the
        // wrong side would fail the comparison.
        auto up = pattern(static_cast<size_t>(bytes), 1);
        auto down = pattern(static_cast<size_t>(bytes), 100);
        udplink_client_send_packet(client, up.data(), bytes);
        udplink_server_send_packet(server, 0, down.data(), bytes);
        step();

        int received_bytes = 0;
        uint64_t sequence = 0;
        uint8_t* at_server = udplink_server_receive_packet(server, 0, &received_bytes, &sequence);
        ASSERT_NE(nullptr, at_server);
        EXPECT_EQ(up, std::vector<uint8_t>(at_server, at_server + received_bytes));
        udplink_server_free_packet(server, at_server);
        // A second receive returning null shows each payload was queued exactly once.
        EXPECT_EQ(nullptr, udplink_server_receive_packet(server, 0, &received_bytes, &sequence));

        uint8_t* at_client = udplink_client_receive_packet(client, &received_bytes, &sequence);
        ASSERT_NE(nullptr, at_client);
        EXPECT_EQ(down, std::vector<uint8_t>(at_client, at_client + received_bytes));
        udplink_client_free_packet(client, at_client);
        EXPECT_EQ(nullptr, udplink_client_receive_packet(client, &received_bytes, &sequence));
    }
}

TEST_F(ConnectionTest, OversizedAndEmptyPayloadsAreRefusedOnTheWire) {
    start_server();
    auto* client = add_client();
    auto token = make_token({server_text()});
    ASSERT_TRUE(connect(client, token));
    udplink_connect_token decoded;
    // The token is decoded only to get its session keys, so the test can seal raw packets the way
    // each real peer would.
    ASSERT_EQ(1, udplink_read_connect_token(token.data(), 2048, &decoded));

    // The test expects 0 bytes to be logged as too small and 1201 as too large; each size is sent
    // in both directions.
    for (size_t bytes : {size_t{0}, size_t{1201}}) {
        SCOPED_TRACE(bytes);
        udplink_test::clear_log();
        // Sequence 500 + bytes (500, then 1701) gives each round fresh sequence numbers, so replay
        // protection is not what drops the second round.
        send_from_server(client, sealed_payload(std::vector<uint8_t>(bytes, 7), 500 + bytes,
                                                decoded.server_to_client_key));
        send_from_client(client, sealed_payload(std::vector<uint8_t>(bytes, 7), 500 + bytes,
                                                decoded.client_to_server_key));
        step();
        int received = 0;
        EXPECT_EQ(nullptr, udplink_client_receive_packet(client, &received, nullptr));
        EXPECT_EQ(nullptr, udplink_server_receive_packet(server, 0, &received, nullptr));
        // Two matching log lines per size, one from the client and one from the server.
        EXPECT_EQ(2, count_logged(
                         bytes == 0 ? "ignored connection payload packet. payload is too small\n"
                                    : "ignored connection payload packet. payload is too large\n"));
    }
    // Rejected payloads must not tear the connection down.
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(client));
}

// One update drains the socket: more datagrams than one receive batch, and
// empty datagrams in between, must not leave payloads waiting.
TEST_F(ConnectionTest, OneUpdateDrainsEveryWaitingDatagram) {
    start_server();
    auto* client = add_client();
    ASSERT_TRUE(connect(client, make_token({server_text()})));
    for (int i = 0; i < 20; ++i) {
        uint8_t data[] = {static_cast<uint8_t>(i)};
        udplink_client_send_packet(client, data, 1);
        // After sends 0, 5, 10 and 15 an empty raw datagram is slipped in, so four empty datagrams
        // sit among the 20 payloads.
        if (i % 5 == 0) send_from_client(client, {});
    }
    // A single server update without advancing time must queue all 20 payloads.
    udplink_server_update(server, now);
    int bytes = 0;
    for (int i = 0; i < 20; ++i) {
        uint8_t* packet = udplink_server_receive_packet(server, 0, &bytes, nullptr);
        ASSERT_NE(nullptr, packet) << i;
        // Payloads come out in send order, so payload i carries byte i.
        EXPECT_EQ(i, packet[0]);
        udplink_server_free_packet(server, packet);
    }
    EXPECT_EQ(nullptr, udplink_server_receive_packet(server, 0, &bytes, nullptr));
}

TEST_F(ConnectionTest, KeepAlivesHoldAnIdleConnectionOpen) {
    start_server();
    auto* client = add_client();
    // The 2 s timeout makes the 50 steps below long enough that the connection survives only
    // because of keep-alives.
    ASSERT_TRUE(connect(client, make_token({server_text()}, 30, 2)));
    udplink_test::clear_log();
    for (int i = 0; i < 50; ++i) step();  // 5.5 s, well past the 2 s timeout
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(client));
    EXPECT_EQ(1, udplink_server_num_connected_clients(server));
    // The server sends exactly one keep-alive per update, one for each of the 50 steps.
    EXPECT_EQ(50, count_logged("server sent connection keep alive packet to client 0\n"));
    // The receiving counts are checked only as lower bounds, not exact values.
    EXPECT_GE(count_logged("client received connection keep alive packet from server\n"), 40);
    EXPECT_GE(count_logged("server received connection keep alive packet from client 0\n"), 40);
}

TEST_F(ConnectionTest, ReplayedPayloadIsIgnoredAndTheSameSequence256HigherAccepted) {
    start_server();
    auto* client = add_client();
    auto token = make_token({server_text()});
    ASSERT_TRUE(connect(client, token));
    udplink_connect_token decoded;
    ASSERT_EQ(1, udplink_read_connect_token(token.data(), 2048, &decoded));

    // Drains and frees every queued payload, so each count covers only what arrived since the
    // previous call.
    auto received_count = [&] {
        int count = 0, bytes = 0;
        while (uint8_t* p = udplink_client_receive_packet(client, &bytes, nullptr)) {
            udplink_client_free_packet(client, p);
            ++count;
        }
        return count;
    };
    // Sequence 1000 appears in the log as 00000000000003e8, its 16-digit hex form.
    auto packet = sealed_payload({1, 2, 3}, 1000, decoded.server_to_client_key);
    send_from_server(client, packet);
    step();
    EXPECT_EQ(1, received_count());
    // The same bytes sent again must be dropped as a replay, so nothing new is queued.
    send_from_server(client, packet);
    step();
    EXPECT_EQ(0, received_count());
    EXPECT_TRUE(
        logged("ignored connection payload packet. sequence 00000000000003e8 already "
               "received (replay protection)\n"));
    // A sequence 256 above one already received, 1256 here, must count as new.
    send_from_server(client, sealed_payload({1, 2, 3}, 1000 + 256, decoded.server_to_client_key));
    step();
    EXPECT_EQ(1, received_count());
}

TEST_F(ConnectionTest, ClientDisconnectReachesTheServer) {
    start_server();
    auto* client = add_client();
    ASSERT_TRUE(connect(client, make_token({server_text()})));
    udplink_test::clear_log();
    // The client's state changes right away, before any step.
    udplink_client_disconnect(client);
    EXPECT_EQ(UDPLINK_CLIENT_STATE_DISCONNECTED, udplink_client_state(client));
    EXPECT_TRUE(logged("client sent disconnect packets to server\n"));
    EXPECT_TRUE(logged("client sent disconnect packet 9\n"));
    step();
    EXPECT_TRUE(logged("server received disconnect packet from client 0\n"));
    EXPECT_EQ(0, udplink_server_num_connected_clients(server));
    // Two events, the connect from the handshake and the disconnect seen in this step.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(0, events[1].connected);
}

// Whichever way a connection ends, the client keeps no key of it.
TEST_F(ConnectionTest, TheClientWipesItsKeysWhenTheConnectionEnds) {
    start_server();
    // Three ways to end a connection, each run on a fresh client against the same server.
    const struct {
        const char* name;
        std::function<void(udplink_client*)> end;
    } cases[] = {
        {"client disconnects", [](udplink_client* c) { udplink_client_disconnect(c); }},
        {"server disconnects",
         [this](udplink_client*) {
             // The step delivers the server's disconnect packets to the client.
             udplink_server_disconnect_client(server, 0);
             step();
         }},
        {"connection times out",
         [this](udplink_client* c) {
             // With the server frozen, no keep-alives reach the client. 60 steps of 0.11 s is 6.6
             // s, past the token's default 5 s timeout.
             update_server = false;
             for (int i = 0; i < 60; ++i) step();
             update_server = true;
             EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTION_TIMED_OUT, udplink_client_state(c));
             // Frees the server slot that the timed-out client still holds.
             udplink_server_disconnect_client(server, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* client = add_client();
        ASSERT_TRUE(connect(client, make_token({server_text()})));
        c.end(client);
        // This relies on every ended state, timed-out included, ordering at or below DISCONNECTED.
        ASSERT_LE(udplink_client_state(client), UDPLINK_CLIENT_STATE_DISCONNECTED);
        const std::vector<uint8_t> zero(UDPLINK_KEY_BYTES, 0);
        auto bytes = [](const uint8_t* key) {
            return std::vector<uint8_t>(key, key + UDPLINK_KEY_BYTES);
        };
        // Reads the client's internal key fields directly; each must be all zero bytes.
        EXPECT_EQ(zero, bytes(client->context_send_key));
        EXPECT_EQ(zero, bytes(client->context_receive_key));
        EXPECT_EQ(zero, bytes(client->connect_token.client_to_server_key));
        EXPECT_EQ(zero, bytes(client->connect_token.server_to_client_key));
    }
}

TEST_F(ConnectionTest, ServerDisconnectReachesTheClient) {
    start_server();
    auto* client = add_client();
    ASSERT_TRUE(connect(client, make_token({server_text()})));
    udplink_test::clear_log();
    udplink_server_disconnect_client(server, 0);
    EXPECT_TRUE(logged("server disconnected client 0\n"));
    // One summary log line is followed by ten numbered packet lines, 0 through 9.
    EXPECT_EQ(1, count_logged("server sent disconnect packets to client 0\n"));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(logged("server sent disconnect packet " + std::to_string(i) + "\n"));
    }
    // One step is enough to deliver the disconnect packets to the client.
    step();
    EXPECT_TRUE(logged("client received disconnect packet from server\n"));
    EXPECT_TRUE(logged("client should disconnect -> disconnected\n"));
    EXPECT_TRUE(logged("client changed state from 'connected' to 'disconnected'\n"));
    EXPECT_EQ(UDPLINK_CLIENT_STATE_DISCONNECTED, udplink_client_state(client));
}

TEST_F(ConnectionTest, StoppingTheServerDisconnectsEveryClient) {
    start_server();
    auto* a = add_client();
    auto* b = add_client();
    // Distinct client ids, 1 and 2, give the two clients separate tokens.
    ASSERT_TRUE(connect(a, make_token({server_text()}, 30, 5, 1)));
    ASSERT_TRUE(connect(b, make_token({server_text()}, 30, 5, 2)));
    // Stopping takes effect at once on the server; both clients learn of it in the single step
    // that follows.
    udplink_server_stop(server);
    EXPECT_TRUE(logged("server stopped\n"));
    EXPECT_FALSE(udplink_server_running(server));
    step();
    EXPECT_EQ(UDPLINK_CLIENT_STATE_DISCONNECTED, udplink_client_state(a));
    EXPECT_EQ(UDPLINK_CLIENT_STATE_DISCONNECTED, udplink_client_state(b));
}

TEST_F(ConnectionTest, Ipv6LoopbackConnection) {
    start_server("[::1]:0");
    // The client binds to the IPv6 wildcard so it can reach the server on ::1.
    auto* client = add_client("[::]");
    ASSERT_NE(nullptr, client);
    // server_text sees the colon in "::1" and wraps the host in brackets.
    ASSERT_TRUE(connect(client, make_token({server_text("::1")})));
    uint8_t data[] = {9, 8, 7};
    udplink_client_send_packet(client, data, 3);
    step();
    int bytes = 0;
    uint8_t* packet = udplink_server_receive_packet(server, 0, &bytes, nullptr);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(3, bytes);
    udplink_server_free_packet(server, packet);
    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    // The server records the client as [::1] with the client's own port.
    EXPECT_EQ(
        "[::1]:" + std::to_string(udplink_client_get_port(client)),
        std::string(udplink_address_to_string(udplink_server_client_address(server, 0), text)));
}

TEST_F(ConnectionTest, PayloadIsNotSentUnlessConnected) {
    start_server();
    auto* client = add_client();
    uint8_t data[] = {1};
    udplink_client_send_packet(client, data, 1);
    // A send before connect is dropped without using a sequence number.
    EXPECT_EQ(0u, udplink_client_next_packet_sequence(client));
    udplink_client_connect(client, make_token({server_text()}).data());
    uint64_t before = udplink_client_next_packet_sequence(client);
    udplink_client_send_packet(client, data, 1);
    // A send after connect but before the handshake finishes also uses no sequence number.
    EXPECT_EQ(before, udplink_client_next_packet_sequence(client));
}

TEST_F(ConnectionTest, DeniedPacketWhileConnectedIsIgnored) {
    start_server();
    auto* client = add_client();
    auto token = make_token({server_text()});
    ASSERT_TRUE(connect(client, token));
    udplink_connect_token decoded;
    ASSERT_EQ(1, udplink_read_connect_token(token.data(), 2048, &decoded));
    // A connection-denied packet sealed at sequence 77 with the real server-to-client key, so it
    // passes decryption at the client.
    udplink_connection_denied_packet denied{UDPLINK_CONNECTION_DENIED_PACKET};
    std::vector<uint8_t> bytes(64);
    bytes.resize(static_cast<size_t>(udplink_write_packet(&denied, bytes.data(), 64, 77,
                                                          decoded.server_to_client_key,
                                                          udplink_test::kLoopbackProtocolId)));
    send_from_server(client, bytes);
    step();
    step();
    // A denied packet that arrives after the handshake must not change the client's state.
    EXPECT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(client));
}

TEST_F(ConnectionTest, KeepAliveWithoutMappingIsDropped) {
    start_server();
    // This client never connects, so the server holds no encryption mapping for its address.
    auto* stranger = add_client();
    udplink_connection_keep_alive_packet keep_alive{UDPLINK_CONNECTION_KEEP_ALIVE_PACKET, 0, 0};
    std::vector<uint8_t> bytes(64);
    // The key is arbitrary, since the expected log shows the server gives up at the missing
    // mapping.
    auto key = pattern(32, 1);
    bytes.resize(static_cast<size_t>(udplink_write_packet(
        &keep_alive, bytes.data(), 64, 1, key.data(), udplink_test::kLoopbackProtocolId)));
    send_from_client(stranger, bytes);
    step();
    EXPECT_TRUE(logged("server could not process packet because no encryption mapping exists for " +
                       client_text(stranger) + "\n"));
}

}  // namespace
