// Message-Authenticator on what the client sends and receives, and the
// checks on Disconnect-Requests: repeated ones answered once, stale ones
// refused.
#include <gtest/gtest.h>

#include "radius/messages.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;

// Adds a fixed NAS and helpers for one request-and-reply round trip on top of the transport
// fixture.
class RadiusSignatures : public RadiusTransport {
  protected:
    const radius_nas nas{"02-00-00-AA-BB-CC", ip("10.200.0.1"), "br-lan"};

    // An Access-Request as the client sends it, received by the server.
    Bytes access_request(const UdpPeer& server) {
        // EXPECT is used rather than ASSERT because this helper returns a value. A failed send
        // yields a 20-byte zero packet, so the caller's checks fail instead of reading an empty
        // optional.
        EXPECT_TRUE(radius_send_access_request(client.get(), nas, "bob", "pw", "de:ad:be:ef:00:01",
                                               ip("10.200.0.57")));
        return server.receive().value_or(Bytes(20, 0));
    }

    // Sends the reply from the server; the handler's result or -1.
    int deliver(const UdpPeer& server, const Bytes& reply) {
        // The reply is sent from the server's own socket, so the client sees it come from that
        // server's address.
        server.send_to(client_port(), reply.data(), reply.size());
        return radius_ind(client.get());
    }
};

TEST_F(RadiusSignatures, AccessRequestsAreSignedFirst) {
    const Bytes request = access_request(primary_auth);
    // 38 = a 20-byte header plus an 18-byte Message-Authenticator.
    ASSERT_GE(request.size(), 38u);
    EXPECT_EQ(RADIUS_ATTR_MESSAGE_AUTHENTICATOR, request[20]);
    EXPECT_EQ(18, request[21]);
    // Re-signing a copy on the request's own authenticator must reproduce the bytes sent, which
    // shows the client signed with kSecret and put the attribute first.
    Bytes expected = request;
    sign_message_authenticator(expected, request.data() + 4, kSecret);
    EXPECT_EQ(expected, request);
}

TEST_F(RadiusSignatures, AWrongSignatureDropsTheReplyAndKeepsTheRequest) {
    const Bytes request = access_request(primary_auth);
    // Signature::wrong flips one bit of the signature, so the reply is dropped and radius_ind
    // returns -1.
    EXPECT_EQ(-1, deliver(primary_auth, answer(request, 2, kSecret, {}, Signature::wrong)));
    EXPECT_TRUE(logged_text(recorder, 4, "Message-Authenticator did not match!"));
    EXPECT_TRUE(access_calls.empty());
    // The request stayed queued, so a correct reply with the same identifier still completes it.
    EXPECT_EQ(1, deliver(primary_auth, answer(request, 3, kSecret, {}, Signature::good)));
    ASSERT_EQ(1u, access_calls.size());
    EXPECT_EQ(3, access_calls[0].reply_code);

    // Accounting-Responses are checked too when signed.
    ASSERT_EQ(0, send_new(4));
    const auto accounting = primary_acct.receive();
    ASSERT_TRUE(accounting);
    EXPECT_EQ(-1, deliver(primary_acct, answer(*accounting, 5, kSecret, {}, Signature::wrong)));
    EXPECT_EQ(1, deliver(primary_acct, answer(*accounting, 5, kSecret, {}, Signature::good)));
    EXPECT_EQ(1u, accounting_calls.size());
}

// The forged Access-Accept of 2024 cannot carry a valid signature: once a
// server has signed, its unsigned replies are refused.
TEST_F(RadiusSignatures, AServerThatSignedOnceMustAlwaysSign) {
    // Each step answers a fresh request from step.server; the client remembers, per server,
    // whether it has signed.
    const struct {
        const char* name;
        const UdpPeer& server;
        Signature signature;
        bool taken;
    } steps[] = {
        {"unsigned from a server never seen signing", primary_auth, Signature::none, true},
        {"signed", primary_auth, Signature::good, true},
        {"unsigned after that", primary_auth, Signature::none, false},
        {"the other server has not signed yet", secondary_auth, Signature::none, true},
        {"signed again", primary_auth, Signature::good, true},
    };
    for (const auto& step : steps) {
        recorder.clear();
        access_calls.clear();
        // The request goes to the primary because each step ends by setting the servers again.
        const Bytes request = access_request(primary_auth);
        const int result = deliver(step.server, answer(request, 2, kSecret, {}, step.signature));
        // A refused reply returns -1 and calls no handler.
        EXPECT_EQ(step.taken ? 1 : -1, result) << step.name;
        EXPECT_EQ(step.taken ? 1u : 0u, access_calls.size()) << step.name;
        if (!step.taken) {
            EXPECT_TRUE(logged_text(recorder, 4, "Reply without Message-Authenticator dropped!"));
            // The genuine, signed reply still completes the request.
            EXPECT_EQ(1, deliver(step.server, answer(request, 2, kSecret, {}, Signature::good)));
        }
        // Replies go to the server that answered last; bring it back.
        radius_set_servers(client.get(), 0, ip("127.0.0.1"), ip("127.0.0.2"), primary_auth.port(),
                           primary_acct.port(), kSecret);
    }
    // Servers need not sign Accounting-Responses.
    ASSERT_EQ(0, send_new(4));
    const auto accounting = primary_acct.receive();
    ASSERT_TRUE(accounting);
    // This answer has no Signature, and the unsigned Accounting-Response is taken even though the
    // primary signed its access replies.
    EXPECT_EQ(1, deliver(primary_acct, answer(*accounting, 5)));
}

TEST_F(RadiusSignatures, RequiredFromTheStartEveryAccessReplyMustBeSigned) {
    // With signatures required, unsigned access replies are refused before any server has signed.
    radius_require_message_authenticator(client.get(), true);
    const Bytes request = access_request(primary_auth);
    EXPECT_EQ(-1, deliver(primary_auth, answer(request, 2)));
    EXPECT_TRUE(logged_text(recorder, 4, "Reply without Message-Authenticator dropped!"));
    EXPECT_EQ(1, deliver(primary_auth, answer(request, 2, kSecret, {}, Signature::good)));
    EXPECT_EQ(1u, access_calls.size());
}

TEST_F(RadiusSignatures, ANewServerAddressForgetsWhatWasLearnt) {
    Bytes request = access_request(primary_auth);
    EXPECT_EQ(1, deliver(primary_auth, answer(request, 2, kSecret, {}, Signature::good)));
    // Setting the same addresses again keeps what was learnt about them.
    radius_set_servers(client.get(), 0, ip("127.0.0.1"), ip("127.0.0.2"), primary_auth.port(),
                       primary_acct.port(), kSecret);
    request = access_request(primary_auth);
    EXPECT_EQ(-1, deliver(primary_auth, answer(request, 2))) << "same server, still signing";
    EXPECT_EQ(1, deliver(primary_auth, answer(request, 2, kSecret, {}, Signature::good)));
    radius_set_servers(client.get(), 0, ip("127.0.0.2"), ip("127.0.0.1"), primary_auth.port(),
                       primary_acct.port(), kSecret);
    request = access_request(secondary_auth);
    EXPECT_EQ(1, deliver(secondary_auth, answer(request, 2)));
}

// Adds a Disconnect handler and a logout hook that only records each address and reports success.
class RadiusDisconnectChecks : public RadiusSignatures {
  protected:
    std::vector<in_addr_t> logged_out;
    const Bytes framed = {RADIUS_ATTR_FRAMED_IP_ADDRESS, 6, 10, 200, 0, 9};

    void SetUp() override {
        RadiusSignatures::SetUp();
        radius_set_request_handler(client.get(), disconnect_request_handler);
        radius_set_disconnect_logout(client.get(), [this](radius_client*, in_addr_t address) {
            logged_out.push_back(address);
            return true;
        });
    }

    // The answer the server receives to its request, or nothing.
    std::optional<Bytes> ask(const UdpPeer& server, const Bytes& request) {
        // The request is sent from the server's socket, the client handles one datagram, and the
        // test then waits up to 200 for an answer; a dropped request yields nothing.
        server.send_to(client_port(), request.data(), request.size());
        radius_ind(client.get());
        return server.receive(200);
    }

    static Bytes event_timestamp(std::uint32_t seconds) {
        // The seconds are written big-endian, so 0x01020304 gives the bytes 1, 2, 3 and 4.
        return {RADIUS_ATTR_EVENT_TIMESTAMP,      6,
                Bytes::value_type(seconds >> 24), Bytes::value_type(seconds >> 16),
                Bytes::value_type(seconds >> 8),  Bytes::value_type(seconds)};
    }

    static Bytes error_cause(const Bytes& answer) {
        // Walks the attributes after the 20-byte header; the length check of at least 2 keeps a
        // zero length from looping forever.
        for (std::size_t at = 20; at + 2 <= answer.size() && answer[at + 1] >= 2;
             at += answer[at + 1]) {
            if (answer[at] == RADIUS_ATTR_ERROR_CAUSE) {
                // Returns the value without its type and length bytes, or an empty vector when the
                // attribute is absent.
                return Bytes(answer.begin() + at + 2, answer.begin() + at + answer[at + 1]);
            }
        }
        return {};
    }
};

TEST_F(RadiusDisconnectChecks, ARepeatedRequestGetsTheSameAnswerWithoutASecondLogout) {
    const Bytes request = server_request(40, 9, framed);
    const auto first = ask(primary_acct, request);
    ASSERT_TRUE(first);
    EXPECT_EQ(RADIUS_DISCONNECT_ACK, (*first)[0]);
    const auto again = ask(primary_acct, request);
    ASSERT_TRUE(again);
    // The repeat gets the stored answer byte for byte and causes no second logout.
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(1u, logged_out.size());

    // Another identifier, another sender port, or the same request once the
    // answer has aged out: each is a request of its own.
    EXPECT_TRUE(ask(primary_acct, server_request(40, 10, framed)));
    // The same bytes sent from the auth peer's port count as a new request.
    EXPECT_TRUE(ask(primary_auth, request));
    // recorder.clock is the time the client reads, so moving it on 30 s ages the stored answer
    // out.
    recorder.clock += 30;
    EXPECT_TRUE(ask(primary_acct, request));
    EXPECT_EQ(4u, logged_out.size());
    recorder.clock -= 3600;  // a clock set back does not bring old answers back
    EXPECT_TRUE(ask(primary_acct, request));
    EXPECT_EQ(5u, logged_out.size());
}

TEST_F(RadiusDisconnectChecks, AStaleEventTimestampIsRefused) {
    // This is the client's current time as read through the recorder.
    const std::uint32_t now = std::uint32_t(recorder.clock);
    const struct {
        const char* name;
        Bytes attributes;
        int code;
        Bytes cause;
    } cases[] = {
        {"no timestamp", {}, RADIUS_DISCONNECT_ACK, {}},
        {"now", event_timestamp(now), RADIUS_DISCONNECT_ACK, {}},
        {"300 s old", event_timestamp(now - 300), RADIUS_DISCONNECT_ACK, {}},
        {"300 s ahead", event_timestamp(now + 300), RADIUS_DISCONNECT_ACK, {}},
        {"301 s old", event_timestamp(now - 301), RADIUS_DISCONNECT_NAK, {0, 0, 1, 0x94}},
        {"an hour ahead", event_timestamp(now + 3600), RADIUS_DISCONNECT_NAK, {0, 0, 1, 0x94}},
        {"wrong size",
         {RADIUS_ATTR_EVENT_TIMESTAMP, 4, 0, 0},
         RADIUS_DISCONNECT_NAK,
         {0, 0, 1, 0x94}},
    };
    // A fresh identifier for each case keeps the repeat check from answering with a stored reply.
    int identifier = 0;
    for (const auto& c : cases) {
        logged_out.clear();
        Bytes attributes = framed;
        // The timestamp, if any, follows the Framed-IP-Address.
        attributes.insert(attributes.end(), c.attributes.begin(), c.attributes.end());
        const auto got = ask(primary_acct, server_request(40, ++identifier, attributes));
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(c.code, (*got)[0]) << c.name;
        EXPECT_EQ(c.cause, error_cause(*got)) << c.name;  // 404, Invalid Request
        // A logout happens only when the answer is an ACK.
        EXPECT_EQ(c.code == RADIUS_DISCONNECT_ACK ? 1u : 0u, logged_out.size()) << c.name;
    }
}

TEST_F(RadiusDisconnectChecks, SignedRequestsAreCheckedAndAnsweredSigned) {
    // A wrong signature gets no answer at all, unlike a stale timestamp, which gets a NAK.
    const auto wrong = ask(primary_acct, server_request(40, 1, framed, kSecret, Signature::wrong));
    EXPECT_FALSE(wrong);
    EXPECT_TRUE(logged_text(recorder, 4, "Message-Authenticator did not match!"));
    EXPECT_TRUE(logged_out.empty());

    // The signature is taken over a zero authenticator, and the request authenticator then fills
    // that field.
    const Bytes request = server_request(40, 2, framed, kSecret, Signature::good);
    const auto got = ask(primary_acct, request);
    ASSERT_TRUE(got);
    EXPECT_EQ(1u, logged_out.size());
    // The answer's signature is taken with the request's authenticator.
    ASSERT_EQ(38u, got->size());
    EXPECT_EQ(RADIUS_ATTR_MESSAGE_AUTHENTICATOR, (*got)[20]);
    Bytes expected = *got;
    sign_message_authenticator(expected, request.data() + 4, kSecret);
    EXPECT_EQ(expected, *got);

    // Unsigned requests keep working and get unsigned answers.
    const auto plain = ask(primary_acct, server_request(40, 3, framed));
    ASSERT_TRUE(plain);
    // Twenty bytes means a header with no attributes.
    EXPECT_EQ(20u, plain->size());
}

}  // namespace
