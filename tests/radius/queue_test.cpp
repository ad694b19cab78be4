// What becomes of outstanding requests: retransmitted unchanged on their
// deadlines, given up in the end, never dropped for a full queue, and handed
// to what the sender registered with them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "radius/messages.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;
using std::chrono::milliseconds;

// Every datagram waiting at a peer.
std::vector<Bytes> drain(const UdpPeer& peer) {
    std::vector<Bytes> datagrams;
    while (auto got = peer.receive(0)) datagrams.push_back(*got);
    return datagrams;
}

// The helpers and the fixture live in transport_test; transport_fixture.h provides send_new,
// answer, the fake server peers and the recorded handler calls used below.
TEST_F(RadiusTransport, RequestsAreResentUnchangedOnTheirDeadlinesThenGivenUp) {
    ASSERT_EQ(0, send_new(1));
    const auto original = primary_auth.receive();
    ASSERT_TRUE(original);

    // The first call, made at the current time, only returns the first deadline; the check below
    // confirms that nothing was resent yet.
    radius_clock::time_point deadline = radius_retransmit_due(client.get(), radius_clock::now());
    EXPECT_EQ(0, primary_auth.pending()) << "resent before its deadline";
    std::vector<Bytes> to_primary, to_secondary;
    // Each call is made at the deadline the previous call returned, so time moves forward without
    // sleeping; over six calls that gives the 2 + 4 resends counted below.
    for (int resend = 1; resend <= 6; ++resend) {
        deadline = radius_retransmit_due(client.get(), deadline);
        for (const Bytes& got : drain(primary_auth)) to_primary.push_back(got);
        for (const Bytes& got : drain(secondary_auth)) to_secondary.push_back(got);
        // The give-up must not come during any of the six resends; it is expected only on the next
        // call.
        EXPECT_TRUE(access_calls.empty()) << "given up after resend " << resend;
    }
    // Two resends to the primary, then the rest to the other server; the
    // same identifier and authenticator every time.
    EXPECT_EQ(std::vector<Bytes>(2, *original), to_primary);
    EXPECT_EQ(std::vector<Bytes>(4, *original), to_secondary);

    // The seventh call, at the last deadline, gives up the request: max() means nothing is left to
    // resend, and the access handler sees one null reply.
    EXPECT_EQ(radius_clock::time_point::max(), radius_retransmit_due(client.get(), deadline));
    ASSERT_EQ(1u, access_calls.size());
    EXPECT_TRUE(access_calls[0].null_reply);
    // This was the first request on a fresh client, so its identifier is 0.
    EXPECT_EQ(0, access_calls[0].request_identifier);
    EXPECT_EQ(0, primary_auth.pending() + secondary_auth.pending());
}

TEST_F(RadiusTransport, WithoutASecondServerResendsStayWithThePrimary) {
    // A 0 as the second server address leaves no secondary server, so every resend stays with the
    // primary.
    radius_set_servers(client.get(), 0, ip("127.0.0.1"), 0, primary_auth.port(),
                       primary_acct.port(), kSecret);
    // Code 4 goes to the accounting port, as the receive below shows, and its give-up reaches the
    // accounting handler.
    ASSERT_EQ(0, send_new(4));
    ASSERT_TRUE(primary_acct.receive());
    // Starting at now and feeding each returned deadline back in runs the whole schedule until
    // max() marks the give-up.
    radius_clock::time_point deadline = radius_clock::now();
    while (deadline != radius_clock::time_point::max()) {
        deadline = radius_retransmit_due(client.get(), deadline);
    }
    // Six resends are counted here because the first send was already taken off by the receive
    // above.
    EXPECT_EQ(6, primary_acct.pending());
    EXPECT_EQ(0, secondary_acct.pending());
    ASSERT_EQ(1u, accounting_calls.size());
    EXPECT_TRUE(accounting_calls[0].null_reply);
}

TEST_F(RadiusTransport, TheReceiveLoopRetransmitsWhileNoAnswerComes) {
    ASSERT_EQ(0, send_new(1));
    const auto original = primary_auth.receive();
    ASSERT_TRUE(original);
    std::atomic<bool> stop{false};
    // Nothing in this test calls radius_retransmit_due, so the resend can only come from the
    // loop's own timing on its thread.
    std::thread receiver([&] { radius_receive_loop(client.get(), &stop); });
    // The 3000 wait is the window in which the loop must resend unasked.
    const auto resent = primary_auth.receive(3000);
    // The flag is set only after the wait, so the loop keeps the whole window; join then waits
    // until the loop has seen the flag.
    stop = true;
    receiver.join();
    ASSERT_TRUE(resent);
    // Byte-for-byte equality shows that the identifier and the authenticator are reused.
    EXPECT_EQ(*original, *resent);
}

TEST_F(RadiusTransport, AFullQueueGivesUpItsOldestRequestAndTakesTheNewOne) {
    // 256 requests take every identifier from 0 to 255, alternating code 1 and code 4, so both the
    // auth and the accounting ports get traffic.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, send_new(i % 2 == 0 ? 1 : 4));
    primary_auth.pending();
    primary_acct.pending();
    const radius_nas nas{"02-00-00-AA-BB-CC", ip("10.200.0.1"), "br-lan"};
    // The 257th request finds no free slot. The oldest, identifier 0, is given up with a null
    // reply, and the new request takes that identifier.
    const std::optional<int> identifier = radius_send_access_request(
        client.get(), nas, "bob", "pw", "de:ad:be:ef:00:01", ip("10.200.0.57"));
    EXPECT_TRUE(logged_text(recorder, 3, "radius queue is full! id = 0"));
    // The counter is shared by all clients; SetUp resets it to 0, so one full event leaves it at
    // 1.
    EXPECT_EQ(1, radius_queue_full.load());
    // The oldest request was given up, and its identifier went to the new one.
    ASSERT_EQ(1u, access_calls.size());
    EXPECT_TRUE(access_calls[0].null_reply);
    EXPECT_EQ(0, access_calls[0].request_identifier);
    EXPECT_EQ(std::optional<int>(0), identifier);
    const auto sent = primary_auth.receive();
    ASSERT_TRUE(sent);
    // Byte 1 of a RADIUS packet is the identifier.
    EXPECT_EQ(0, (*sent)[1]);

    // Its answer reaches its handler, not the given-up one's.
    const Bytes reply = answer(*sent, 2);
    primary_auth.send_to(client_port(), reply.data(), reply.size());
    EXPECT_EQ(1, radius_ind(client.get()));
    ASSERT_EQ(2u, access_calls.size());
    EXPECT_EQ(2, access_calls[1].reply_code);

    recorder.clear();
    // The alarm logs and resets the counter but gives up no request.
    radius_queue_full_alarm(client.get());
    EXPECT_TRUE(logged_text(recorder, 4, "Alarm called"));
    EXPECT_EQ(0, radius_queue_full.load());
    EXPECT_EQ(2u, access_calls.size()) << "the alarm gives up nothing more";
}

TEST_F(RadiusTransport, NewRequestsSkipIdentifiersStillInUse) {
    // Code 1 keeps identifier 0 busy while the accounting requests below cycle through the others.
    ASSERT_EQ(0, send_new(1));  // 0 stays outstanding
    for (int i = 1; i < 256; ++i) {
        ASSERT_EQ(0, send_new(4));
        // Each accounting request is taken off the queue right after it is sent, which frees
        // identifiers 1 to 255 one at a time.
        ASSERT_EQ(0, radius_queue_out(client.get(), nullptr, i, nullptr));
    }
    // The next identifier wraps round to 0, which is still in use, so 1 is taken, and no
    // full-queue event is logged.
    ASSERT_EQ(0, send_new(4));
    primary_auth.pending();
    // The last datagram on the accounting port is this newest request.
    const auto datagrams = drain(primary_acct);
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(1, datagrams.back()[1]);
    EXPECT_FALSE(logged_text(recorder, 3, "radius queue is full! id = 0"));
}

TEST_F(RadiusTransport, TheFlushGivesUpTheOldestRequest) {
    // The accounting request is queued first, so it is the oldest and goes first.
    ASSERT_EQ(0, send_new(4));
    ASSERT_EQ(0, send_new(1));
    // Each flush gives up one request, oldest first, and returns 1.
    EXPECT_EQ(1, radius_timeout1(client.get()));
    ASSERT_EQ(1u, accounting_calls.size());
    EXPECT_TRUE(accounting_calls[0].null_reply);
    EXPECT_TRUE(access_calls.empty());
    EXPECT_EQ(1, radius_timeout1(client.get()));
    EXPECT_EQ(1u, access_calls.size());
    recorder.clear();
    // With nothing queued, the flush returns -1 and logs at level 4.
    EXPECT_EQ(-1, radius_timeout1(client.get()));
    EXPECT_TRUE(logged_text(recorder, 4, "radius_timeout1 called - third case"));
}

// A registered callback takes the reply instead of the handlers, exactly
// once, whether the reply comes or the request is given up.
TEST_F(RadiusTransport, WhatTheSenderRegisteredGetsTheOutcome) {
    std::vector<int> outcomes;  // reply code, 0 when given up
    // The callback gets a reply that may be null, plus the request; it replaces the access handler
    // for this request, so access_calls stays empty.
    const auto record = [&](const radius_packet* reply, const radius_packet& request) {
        EXPECT_EQ(RADIUS_ACCESS_REQUEST, radius_code(request));
        outcomes.push_back(reply != nullptr ? radius_code(*reply) : 0);
    };
    ASSERT_EQ(0, send_new(1, record));
    const auto first = primary_auth.receive();
    ASSERT_TRUE(first);
    // Code 3 rejects the first request, so the callback records 3.
    const Bytes reject = answer(*first, 3);
    primary_auth.send_to(client_port(), reject.data(), reject.size());
    EXPECT_EQ(1, radius_ind(client.get()));

    // The second request gets no answer and runs its retransmit schedule to the give-up, which the
    // callback records as 0.
    ASSERT_EQ(0, send_new(1, record));
    radius_clock::time_point deadline = radius_clock::now();
    while (deadline != radius_clock::time_point::max()) {
        deadline = radius_retransmit_due(client.get(), deadline);
    }
    EXPECT_EQ((std::vector<int>{3, 0}), outcomes);
    EXPECT_TRUE(access_calls.empty());
}

// What an orderly exit waits for: accounting requests still queued, until
// each is answered or given up; access requests do not count.
TEST_F(RadiusTransport, AccountingRequestsAreOutstandingUntilAnsweredOrGivenUp) {
    // Only accounting requests still queued are counted; a fresh client has none.
    EXPECT_EQ(0, radius_accounting_outstanding(client.get()));
    ASSERT_EQ(0, send_new(1));
    ASSERT_EQ(0, send_new(4));
    ASSERT_EQ(0, send_new(4));
    // One access request and two accounting requests are queued, and only the accounting ones
    // count.
    EXPECT_EQ(2, radius_accounting_outstanding(client.get()));

    const auto first = primary_acct.receive();
    ASSERT_TRUE(first);
    // Code 5 answers the first accounting request, which alone leaves the count.
    const Bytes response = answer(*first, 5);
    primary_acct.send_to(client_port(), response.data(), response.size());
    EXPECT_EQ(1, radius_ind(client.get()));
    EXPECT_EQ(1, radius_accounting_outstanding(client.get()));

    // Running the schedule to max() gives up the remaining accounting request, and the access
    // request too, which brings the count to 0.
    radius_clock::time_point deadline = radius_clock::now();
    while (deadline != radius_clock::time_point::max()) {
        deadline = radius_retransmit_due(client.get(), deadline);
    }
    EXPECT_EQ(0, radius_accounting_outstanding(client.get()));
}

// An answer that arrives at once, while the receive thread runs, must find
// what waits for it: it is registered before the request leaves.
TEST_F(RadiusTransport, AnImmediateAnswerFindsItsWaiter) {
    std::atomic<bool> stop{false};
    // The loop runs alongside the sending, so a reply can arrive before radius_send_access_request
    // returns.
    std::thread receiver([&] { radius_receive_loop(client.get(), &stop); });
    // The fake server accepts each of the 50 requests as soon as it comes.
    std::thread server([&] {
        for (int i = 0; i < 50; ++i) {
            const auto request = primary_auth.receive();
            // An empty receive means the wait timed out, and the server stops instead of blocking.
            if (!request) return;
            const Bytes accept = answer(*request, 2);
            primary_auth.send_to(client_port(), accept.data(), accept.size());
        }
    });
    const radius_nas nas{"02-00-00-AA-BB-CC", ip("10.200.0.1"), "br-lan"};
    std::atomic<int> accepted{0};
    for (int i = 0; i < 50; ++i) {
        const std::optional<int> identifier = radius_send_access_request(
            client.get(), nas, "bob", "pw", "de:ad:be:ef:00:01", ip("10.200.0.57"),
            [&](const radius_packet* reply, const radius_packet&) {
                // Only accepts are counted, so a give-up or any other code leaves the total short
                // of 50.
                if (reply && radius_code(*reply) == RADIUS_ACCESS_ACCEPT) ++accepted;
            });
        ASSERT_TRUE(identifier);
        // Identifiers are handed out in send order, from 0 to 49.
        EXPECT_EQ(i, *identifier);
    }
    server.join();
    // The test waits up to 200 × 10 ms = 2 s for the last callbacks and stops early once all 50
    // have counted.
    for (int i = 0; i < 200 && accepted < 50; ++i) std::this_thread::sleep_for(milliseconds(10));
    stop = true;
    receiver.join();
    EXPECT_EQ(50, accepted.load());
    EXPECT_TRUE(access_calls.empty());
}

TEST_F(RadiusTransport, AnAccessRequestThatCannotBeMadeHasNoIdentifier) {
    // With /dev/null as the random source no random bytes can be read, so the request cannot be
    // built.
    client->urandom.reset(std::fopen("/dev/null", "rb"));
    const radius_nas nas{"02-00-00-AA-BB-CC", ip("10.200.0.1"), "br-lan"};
    EXPECT_EQ(std::nullopt, radius_send_access_request(client.get(), nas, "bob", "pw",
                                                       "de:ad:be:ef:00:01", ip("10.200.0.57")));
}

TEST_F(RadiusTransport, AnAccountingStopThatGetsNoAnswerIsLoggedWithItsSession) {
    const radius_nas nas{"02-00-00-AA-BB-CC", ip("10.200.0.1"), "br-lan"};
    // The fields are the session, the user, the MAC, the address, 4000 seconds, download 2^32 + 10
    // and upload 777.
    const radius_session_values session{
        "5F3A0001", "alice",           "DE-AD-BE-EF-00-01", ip("10.200.0.57"),
        4000,       (1ull << 32) + 10,  // download
        777};                           // upload
    // The Stop is queued before the Interim; neither is answered.
    ASSERT_TRUE(radius_send_acct_stop_logout(client.get(), nas, session));
    ASSERT_TRUE(radius_send_acct_interim(client.get(), nas, session));
    radius_clock::time_point deadline = radius_clock::now();
    while (deadline != radius_clock::time_point::max()) {
        deadline = radius_retransmit_due(client.get(), deadline);
    }
    // Both give-ups reach the accounting handler.
    EXPECT_EQ(2u, accounting_calls.size());
    // Download 2^32 + 10 = 4294967306 shows the count is kept past 32 bits; the log names download
    // as output and upload as input.
    EXPECT_TRUE(logged_text(recorder, 3,
                            "Accounting Stop got no answer: session 5F3A0001, user alice, "
                            "input 777, output 4294967306 octets, 4000 s"));
    int stops_logged = 0;
    for (const std::string& line : recorder.logs()) {
        // Every log line reporting a missing answer is counted, at any level.
        stops_logged += line.find("got no answer") != std::string::npos;
    }
    EXPECT_EQ(1, stops_logged) << "only the Stop";
}

}  // namespace
