// A handshake captured on the wire and replayed after the connection ended
// must not open a new connection, from any address, for the token's life.
#include <cstring>
#include <string>
#include <vector>

#include "loopback_fixture.h"

namespace {

using udplink_test::logged;
using udplink_test::LoopbackTest;

class HandshakeReplayTest : public LoopbackTest {
  protected:
    // Connects the client, keeping its request and a response as an
    // eavesdropper would have captured them.
    // The request a client sends for the token, sealed as it goes on the wire.
    static std::vector<uint8_t> request_for(const std::vector<uint8_t>& token,
                                            udplink_connect_token* decoded) {
        EXPECT_EQ(1,
                  udplink_read_connect_token(token.data(), UDPLINK_CONNECT_TOKEN_BYTES, decoded));
        udplink_connection_request_packet request;
        request.packet_type = UDPLINK_CONNECTION_REQUEST_PACKET;
        std::memcpy(request.version_info, decoded->version_info, UDPLINK_VERSION_INFO_BYTES);
        request.protocol_id = decoded->protocol_id;
        request.connect_token_expire_timestamp = decoded->expire_timestamp;
        std::memcpy(request.connect_token_nonce, decoded->nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
        std::memcpy(request.connect_token_data, decoded->private_data,
                    UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES);
        return write(&request, 0, decoded->client_to_server_key);
    }

    // Connects the client, keeping its request and a response as an
    // eavesdropper would have captured them.
    void connect_and_capture(udplink_client* client, const std::vector<uint8_t>& token) {
        udplink_connect_token decoded;
        captured_request = request_for(token, &decoded);

        udplink_client_connect(client, token.data());
        for (int i = 0; i < 10 && udplink_client_state(client) !=
                                      UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE;
             ++i) {
            step();
        }
        ASSERT_EQ(UDPLINK_CLIENT_STATE_SENDING_CONNECTION_RESPONSE, udplink_client_state(client));
        udplink_connection_response_packet response;
        response.packet_type = UDPLINK_CONNECTION_RESPONSE_PACKET;
        response.challenge_token_sequence = client->challenge_token_sequence;
        std::memcpy(response.challenge_token_data, client->challenge_token_data,
                    UDPLINK_CHALLENGE_TOKEN_BYTES);
        captured_response = write(&response, 1000, decoded.client_to_server_key);

        for (int i = 0; i < 10 && udplink_client_state(client) != UDPLINK_CLIENT_STATE_CONNECTED;
             ++i) {
            step();
        }
        ASSERT_EQ(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(client));
    }

    void replay_from(udplink_client* sender) {
        send_from_client(sender, captured_request);
        udplink_server_update(server, now);
        send_from_client(sender, captured_response);
        udplink_server_update(server, now);
    }

    static std::vector<uint8_t> write(const void* packet, uint64_t sequence, const uint8_t* key) {
        std::vector<uint8_t> bytes(UDPLINK_MAX_PACKET_BYTES);
        bytes.resize(static_cast<size_t>(
            udplink_write_packet(packet, bytes.data(), static_cast<int>(bytes.size()), sequence,
                                 key, udplink_test::kLoopbackProtocolId)));
        return bytes;
    }

    std::vector<uint8_t> captured_request;
    std::vector<uint8_t> captured_response;
};

TEST_F(HandshakeReplayTest, ReplayAfterTheConnectionEndedIsRefusedFromAnyAddress) {
    start_server();
    auto* client = add_client();
    auto* stranger = add_client();
    connect_and_capture(client, make_token({server_text()}));
    udplink_client_disconnect(client);
    step();
    ASSERT_EQ(0, udplink_server_num_connected_clients(server));

    for (udplink_client* sender : {client, stranger}) {
        SCOPED_TRACE(sender == client ? "the same address" : "another address");
        udplink_test::clear_log();
        replay_from(sender);
        EXPECT_TRUE(
            logged("server ignored connection request. connect token has already been used\n"));
        EXPECT_EQ(0, udplink_server_num_connected_clients(server));
    }
}

// The server remembers a bounded number of tokens; one that has connected
// is kept until it expires, whatever number of newer tokens arrive. A
// handshake whose token was pushed out meanwhile cannot connect, as its
// token could not be remembered.
TEST_F(HandshakeReplayTest, AConnectedTokenOutlivesAFloodOfNewerTokens) {
    start_server();
    auto* client = add_client();
    auto* flooder = add_client();
    auto* late = add_client();
    connect_and_capture(client, make_token({server_text()}));
    udplink_client_disconnect(client);
    step();
    udplink_client_connect(late, make_token({server_text()}, 30, 5, 2).data());
    udplink_client_update(late, now += 0.11);
    udplink_server_update(server, now);  // its challenge waits at the client

    for (int i = 0; i < UDPLINK_MAX_CONNECT_TOKEN_ENTRIES; ++i) {
        udplink_connect_token decoded;
        send_from_client(flooder,
                         request_for(make_token({server_text()}, 30, 5, 1000 + i), &decoded));
        if (i % 64 == 63) udplink_server_update(server, now += 0.01);
    }
    udplink_server_update(server, now += 0.01);

    step();
    step();
    EXPECT_TRUE(
        logged("server ignored connection response. connect token has already been used\n"));
    EXPECT_NE(UDPLINK_CLIENT_STATE_CONNECTED, udplink_client_state(late));

    udplink_test::clear_log();
    replay_from(client);
    EXPECT_TRUE(logged("server ignored connection request. connect token has already been used\n"));
    EXPECT_EQ(0, udplink_server_num_connected_clients(server));

    // The tokens that never connected gave way: a new one still connects.
    auto* newcomer = add_client();
    EXPECT_TRUE(connect(newcomer, make_token({server_text()}, 30, 5, 7)));
}

}  // namespace
