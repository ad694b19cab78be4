// The client's socket, queue and receive checks against fake servers on
// loopback addresses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "radius/daemon_client.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;

// With both port arguments at 0 the client falls back to 1812 for authentication and 1813 for
// accounting, while explicit ports are kept as given. A 130-character secret is cut to its first
// 128 characters with a level-3 warning rather than failing the call.
TEST(RadiusServers, PortZeroSelectsTheStandardPorts) {
    RecordingEnv recorder;
    ScopedEnv scoped{recorder};
    std::unique_ptr<radius_client> client;
    ASSERT_EQ(0,
              radius_create(client, inet_addr("127.0.0.1"), 0, 0, 0, 0, nullptr, nullptr, nullptr));
    radius_set_servers(client.get(), 0, inet_addr("127.0.0.1"), 0, 0, 0, "x");
    EXPECT_EQ(1812, radius_servers_of(*client).auth_port);
    EXPECT_EQ(1813, radius_servers_of(*client).acct_port);
    radius_set_servers(client.get(), 0, inet_addr("127.0.0.1"), 0, 1645, 1646,
                       std::string(130, 'k').c_str());
    EXPECT_EQ(1645, radius_servers_of(*client).auth_port);
    EXPECT_EQ(1646, radius_servers_of(*client).acct_port);
    EXPECT_EQ(std::string(128, 'k'), radius_servers_of(*client).secret);
    EXPECT_TRUE(logged_text(recorder, 3, "Radius secret too long. Truncating to 128 characters"));
}

// Only an in-range dotted-quad text yields an address; an empty text, a host name, an octet above
// 255 and trailing text after an address all give 0.
TEST(RadiusServers, ConfiguredTextsBecomeAddresses) {
    EXPECT_EQ(inet_addr("192.0.2.7"), radius_server_address_of("192.0.2.7"));
    for (const char* none : {"", "radius.example", "300.1.1.1", "10.0.0.1 ; x"}) {
        EXPECT_EQ(0u, radius_server_address_of(none)) << none;
    }
}

// A port the peer already holds makes radius_create return -1, leave the pointer null and log the
// bind failure as its last line. A 129-character proxy secret is refused outright, unlike the
// server secret above, which is truncated.
TEST(RadiusCreate, ReportsABusyPortAndALongProxySecret) {
    RecordingEnv recorder;
    ScopedEnv scoped{recorder};
    UdpPeer taken{"127.0.0.1"};
    std::unique_ptr<radius_client> client;
    EXPECT_EQ(-1, radius_create(client, inet_addr("127.0.0.1"), taken.port(), 0, 0, 0, nullptr,
                                nullptr, nullptr));
    EXPECT_EQ(nullptr, client);
    EXPECT_TRUE(recorder.logs().back().find("bind() failed!") != std::string::npos);
    EXPECT_EQ(-1, radius_create(client, inet_addr("127.0.0.1"), 0, 0, 0, 0, nullptr, nullptr,
                                std::string(129, 'p').c_str()));
    EXPECT_TRUE(logged_text(recorder, 3, "proxysecret longer than 128"));
}

// Identifiers are handed out in order, 0 then 1, and each request goes to the primary's port for
// its kind: code 1 to authentication, code 4 to accounting.
TEST_F(RadiusTransport, RequestsTakeSlotsInTurnAndGoToTheirPorts) {
    ASSERT_EQ(0, send_new(1));
    ASSERT_EQ(0, send_new(4));
    const auto access = primary_auth.receive();
    const auto accounting = primary_acct.receive();
    ASSERT_TRUE(access && accounting);
    EXPECT_EQ(0, (*access)[1]);
    EXPECT_EQ(1, (*accounting)[1]);

    // The accounting authenticator is the MD5 of the packet with a zeroed
    // authenticator, followed by the secret.
    ASSERT_GE(accounting->size(), 20u);
    // Rebuilds the signed input: the 4-byte header, 16 zero bytes in place of the authenticator,
    // the attributes from offset 20 on, then the secret; its MD5 must equal bytes 4 to 19 as sent.
    Bytes zeroed(accounting->begin(), accounting->begin() + 4);
    zeroed.resize(20, 0);
    zeroed.insert(zeroed.end(), accounting->begin() + 20, accounting->end());
    zeroed.insert(zeroed.end(), kSecret, kSecret + std::strlen(kSecret));
    unsigned char digest[16];
    md5(zeroed.data(), zeroed.size(), digest);
    EXPECT_EQ(Bytes(digest, digest + 16), Bytes(accounting->begin() + 4, accounting->begin() + 20));
}

// A reply is matched by identifier and authenticator, not by which configured server sent it, so
// the secondary's answer to a request sent to the primary is accepted: radius_ind returns 1 after
// the access handler sees reply code 2 for request code 1.
TEST_F(RadiusTransport, RepliesReachTheirHandlerAndPickTheServerForNewRequests) {
    ASSERT_EQ(0, send_new(1));
    const auto first = primary_auth.receive();
    ASSERT_TRUE(first);
    const Bytes reply = answer(*first, 2);
    secondary_auth.send_to(client_port(), reply.data(), reply.size());
    EXPECT_EQ(1, radius_ind(client.get()));
    ASSERT_EQ(1u, access_calls.size());
    EXPECT_EQ(2, access_calls[0].reply_code);
    EXPECT_EQ(1, access_calls[0].request_code);

    // The secondary answered, so new requests go there until the primary does.
    ASSERT_EQ(0, send_new(4));
    const auto second = secondary_acct.receive();
    ASSERT_TRUE(second);
    // The primary got nothing, so the secondary was chosen rather than both being tried.
    EXPECT_EQ(0, primary_acct.pending());
    const Bytes response = answer(*second, 5);
    // The primary's accounting answer makes it the chosen server again, so the next access request
    // lands on primary_auth.
    primary_acct.send_to(client_port(), response.data(), response.size());
    EXPECT_EQ(1, radius_ind(client.get()));
    ASSERT_EQ(1u, accounting_calls.size());
    EXPECT_EQ(5, accounting_calls[0].reply_code);
    ASSERT_EQ(0, send_new(1));
    EXPECT_TRUE(primary_auth.receive());
}

TEST_F(RadiusTransport, DropsDatagramsThatFailAReceiveCheck) {
    ASSERT_EQ(0, send_new(1));
    const auto request = primary_auth.receive();
    ASSERT_TRUE(request);
    UdpPeer stranger{"127.0.0.3"};
    UdpPeer other_port{"127.0.0.1"};
    // Twenty appended zero bytes make the datagram 40 bytes long, the figure the length check
    // compares with the field.
    Bytes long_field = answer(*request, 2, kSecret, Bytes(20, 0));
    long_field[3] = 30;  // 40 bytes arrive, the field says 30
    // Each case is built to fail a different receive check; the wrong address is logged as the
    // sender's address in hex, 7f000003 for 127.0.0.3.
    const struct {
        const char* name;
        const UdpPeer& from;
        Bytes datagram;
        const char* message;
    } cases[] = {
        {"too short", primary_auth, Bytes(19, 2),
         "Received radius packet which is too short: 19 < 20!"},
        {"length field", primary_auth, long_field,
         "Received radius packet with wrong length field 30 != 40!"},
        {"address", stranger, answer(*request, 2),
         "Received radius reply from wrong address 7f000003!"},
        {"port", other_port, answer(*request, 2), nullptr},
        {"secret", primary_auth, answer(*request, 2, "wrong"),
         "Authenticator does not match request!"},
        {"identifier", primary_auth,
         answer(Bytes{1, 77, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2),
         "Matching request was not found in queue: 77!"},
    };
    // The log is cleared before each case so the level-4 message found belongs to that case.
    for (const auto& c : cases) {
        recorder.clear();
        c.from.send_to(client_port(), c.datagram.data(), c.datagram.size());
        EXPECT_EQ(-1, radius_ind(client.get())) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(logged_text(recorder, 4, c.message)) << c.name;
        } else {
            // The port message depends on the peer's free port, so it is formatted here the same
            // way, four hex digits.
            char expected[64];
            std::snprintf(expected, sizeof expected, "Received radius packet from wrong port %.4x!",
                          unsigned(other_port.port()));
            EXPECT_TRUE(logged_text(recorder, 4, expected)) << c.name;
        }
    }
    EXPECT_TRUE(access_calls.empty());

    // None of them released the request: the genuine reply still gets through.
    const Bytes genuine = answer(*request, 3);
    primary_auth.send_to(client_port(), genuine.data(), genuine.size());
    EXPECT_EQ(1, radius_ind(client.get()));
    ASSERT_EQ(1u, access_calls.size());
    EXPECT_EQ(3, access_calls[0].reply_code);

    // An unknown code still consumes its request.
    ASSERT_EQ(0, send_new(1));
    const auto next = primary_auth.receive();
    ASSERT_TRUE(next);
    // The result is -1 with a level-4 log naming the code.
    const Bytes odd = answer(*next, 99);
    primary_auth.send_to(client_port(), odd.data(), odd.size());
    EXPECT_EQ(-1, radius_ind(client.get()));
    EXPECT_TRUE(logged_text(recorder, 4, "Received unknown radius packet 99!"));
}

// Requests a server starts (codes 40 and 43 here) must come from a configured server address and
// carry an authenticator made with the shared secret; both rejections return -1 and record no
// handler call.
TEST_F(RadiusTransport, ServerRequestsAreCheckedForSenderAndAuthenticator) {
    UdpPeer stranger{"127.0.0.3"};
    const Bytes request = server_request(40, 9, {8, 6, 10, 200, 0, 5});
    stranger.send_to(client_port(), request.data(), request.size());
    EXPECT_EQ(-1, radius_ind(client.get()));
    EXPECT_TRUE(logged_text(recorder, 4, "Received radius request from wrong address 7f000003!"));

    const Bytes forged = server_request(40, 9, {8, 6, 10, 200, 0, 5}, "guess");
    primary_auth.send_to(client_port(), forged.data(), forged.size());
    EXPECT_EQ(-1, radius_ind(client.get()));
    EXPECT_TRUE(logged_text(recorder, 4, "Authenticator did not match MD5 of packet!"));
    EXPECT_TRUE(request_calls.empty());

    const Bytes coa = server_request(43, 10, {});
    secondary_acct.send_to(client_port(), request.data(), request.size());
    secondary_acct.send_to(client_port(), coa.data(), coa.size());
    EXPECT_EQ(7, radius_ind(client.get()));
    EXPECT_EQ(7, radius_ind(client.get()));
    ASSERT_EQ(2u, request_calls.size());
    EXPECT_EQ(40, request_calls[0].request_code);
    EXPECT_EQ(9, request_calls[0].request_identifier);
    EXPECT_EQ(ip("127.0.0.2"), request_calls[0].sender);
    EXPECT_EQ(43, request_calls[1].request_code);

    // coa_no_check lets the stranger's request through, the same bytes rejected at the start.
    client->coa_no_check = 1;
    stranger.send_to(client_port(), request.data(), request.size());
    EXPECT_EQ(7, radius_ind(client.get()));
}

// The answer is packed with code 42 and given the request's identifier 33, and radius_send_reply
// gets the request authenticator at offset 4; the datagram received must be byte for byte what
// answer() builds for that request and code.
TEST_F(RadiusTransport, AnswersCarryTheResponseAuthenticator) {
    UdpPeer server{"127.0.0.1"};
    const Bytes request = server_request(40, 33, {});
    radius_packet answer_packet{};
    ASSERT_EQ(0, radius_default_pack(client.get(), answer_packet, 42));
    answer_packet.bytes[1] = 33;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip("127.0.0.1");
    to.sin_port = htons(server.port());
    ASSERT_EQ(0, radius_send_reply(client.get(), answer_packet, to, request.data() + 4));
    const auto got = server.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(answer(request, 42), *got);
}

TEST_F(RadiusTransport, ReceiveLoopReportsFailuresAndGoesOn) {
    ASSERT_EQ(0, send_new(1));
    const auto request = primary_auth.receive();
    ASSERT_TRUE(request);
    // The 200 ms receive time-out bounds each wait of the loop, so setting stop ends it within
    // about that time.
    timeval short_wait{0, 200000};
    setsockopt(client->socket.get(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    std::atomic<bool> stop{false};
    std::thread receiver([&] { radius_receive_loop(client.get(), &stop); });
    // A 5-byte datagram fails the length check; the loop logs the failure at level 3 and still
    // handles the reply sent after it.
    const Bytes short_datagram(5, 2);
    primary_auth.send_to(client_port(), short_datagram.data(), short_datagram.size());
    const Bytes reply = answer(*request, 2);
    primary_auth.send_to(client_port(), reply.data(), reply.size());
    // Polls the log up to 200 times at 10 ms, about 2 s, before stopping the loop.
    for (int i = 0; i < 200 && !logged_text(recorder, 3, "radius_ind() failed!"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    receiver.join();  // the receive time-out ends the last wait
    EXPECT_TRUE(logged_text(recorder, 3, "radius_ind() failed!"));
    ASSERT_EQ(1u, access_calls.size());
    EXPECT_EQ(2, access_calls[0].reply_code);
}

// With nothing arriving, the wait ends after 50 ms and radius_ind returns 0 without logging
// anything.
TEST_F(RadiusTransport, AReceiveThatFindsNothingWaitingIsNoError) {
    timeval short_wait{0, 50000};
    setsockopt(client->socket.get(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    EXPECT_EQ(0, radius_ind(client.get()));
    EXPECT_TRUE(recorder.logs().empty()) << recorder.logs().front();
}

// Shell commands run from other threads must not inherit them.
TEST_F(RadiusTransport, DescriptorsAreClosedOnExec) {
    EXPECT_TRUE(fcntl(client->socket.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fileno(client->urandom.get()), F_GETFD) & FD_CLOEXEC);
}

// Identifier 3 was never queued, so both calls return -1 and the failed lookup is logged at level
// 3.
TEST_F(RadiusTransport, QueueOperationsRejectUnknownIdentifiers) {
    EXPECT_EQ(-1, radius_queue_out(client.get(), nullptr, 3, nullptr));
    EXPECT_EQ(-1, radius_queue_reschedule(client.get(), 3));
    EXPECT_TRUE(logged_text(recorder, 3, "No such id in radius queue: 3!"));
}

}  // namespace
