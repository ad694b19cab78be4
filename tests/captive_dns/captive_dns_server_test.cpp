// The captive DNS server on loopback, a stand-in for the router's DNS
// server beside it: answers from the address the client asked, the garden's
// names relayed with the client's id, late answers dropped. Rounds are run
// by the test, on the recording environment's clock.
#include "captive_dns/captive_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "dns_test_messages.h"
#include "recording_env.h"

namespace {

// How long each round and each expected receive may wait, in milliseconds.
constexpr int WAIT_MS = 2000;

// A UDP socket on loopback that the test sends from and reads with.
class Peer {
  public:
    // Binds to port 0 on loopback, so the kernel picks a free port, which port() reads back.
    // Whether the bind worked is kept for bound(), so the test can check it.
    explicit Peer(bool ipv6 = false)
        : ipv6_(ipv6), fd_(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_storage address = loopback(0);
        bound_ = bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length()) == 0;
    }
    bool bound() const { return bound_; }
    uint16_t port() const {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    // Sends to the given port on loopback of this socket's own family.
    void send_to(uint16_t port, const Bytes& data) {
        sockaddr_storage address = loopback(port);
        sendto(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address),
               length());
    }
    // The next datagram within the wait, and the port it came from.
    std::optional<Bytes> receive(int wait_ms, uint16_t* from_port = nullptr) {
        pollfd watched{fd_.get(), POLLIN, 0};
        // Anything but one ready descriptor, whether a time-out or a poll error, means no
        // datagram.
        if (poll(&watched, 1, wait_ms) != 1) return std::nullopt;
        // Room for 2048 bytes; the result is cut down to the received length below.
        Bytes data(2048);
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(fd_.get(), data.data(), data.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) return std::nullopt;
        if (from_port) {
            *from_port = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&from)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&from)->sin_port);
        }
        data.resize(static_cast<size_t>(n));
        return data;
    }

  private:
    // Builds a loopback address of this socket's family, with the port in network byte order.
    sockaddr_storage loopback(uint16_t port) const {
        sockaddr_storage address{};
        if (ipv6_) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            in6->sin6_port = htons(port);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            in->sin_port = htons(port);
        }
        return address;
    }
    // The address length that matches the family, as bind and sendto need.
    socklen_t length() const { return ipv6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    bool ipv6_;
    OwnedFd fd_;
    bool bound_ = false;
};

// Like named in the answer tests, but with the id the test sets, so each reply can be matched to
// its query.
QuerySpec query(const std::string& name, uint16_t id, uint16_t type = 1) {
    QuerySpec spec;
    spec.id = id;
    spec.name = wire_name(name);
    spec.type = type;
    return spec;
}

class CaptiveDnsServerTest : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body.
    void SetUp() override {
        ASSERT_TRUE(upstream.bound() && client.bound());
        CaptiveDnsConfig config;
        config.ipv4_address = "127.0.0.1";
        config.ipv6_address = "::1";
        // Port 0 lets the server pick its own port. upstream_port sends forwarded queries to the
        // upstream Peer, which stands in for the router's DNS server.
        config.port = 0;
        config.upstream_port = upstream.port();
        // Only allowed.garden.test goes on upstream.
        config.forwarded = [](std::string_view name) { return name == "allowed.garden.test"; };
        // A client counts as logged in when its address equals logged_in_address, which is empty
        // until a test sets it.
        config.logged_in = [this](const std::string& address) {
            return address == logged_in_address;
        };
        // Records each flow the server asks to end and reports success as flows_end says, so a
        // test can make the ending fail.
        config.forget_flow = [this](const UdpFlowReply& flow) {
            forgotten.push_back(flow);
            return flows_end;
        };
        server.emplace(config);
        // Every test sends to server->port() after this.
        ASSERT_TRUE(server->open());
    }

    // The server's answer to a query of the client, after one round.
    std::optional<Bytes> ask(Peer& asking, const Bytes& datagram) {
        asking.send_to(server->port(), datagram);
        // One round handles the one datagram just sent, and then the reply is waited for.
        server->round(WAIT_MS);
        return asking.receive(WAIT_MS);
    }

    RecordingEnv fake;
    // Declared after fake and before server, so the recording environment is in place for the
    // server's whole life. Tests move its monotonic clock by hand.
    ScopedEnv scoped{fake};
    std::string logged_in_address;
    std::vector<UdpFlowReply> forgotten;
    bool flows_end = true;
    // Both bind in their constructors, before SetUp checks them.
    Peer upstream, client;
    std::optional<CaptiveDnsServer> server;
};

TEST_F(CaptiveDnsServerTest, AnswersOtherNamesItselfFromTheAddressAsked) {
    uint16_t from = 0;
    client.send_to(server->port(), query_bytes(query("web.test", 0x4242)));
    server->round(WAIT_MS);
    const std::optional<Bytes> answer = client.receive(WAIT_MS, &from);
    ASSERT_TRUE(answer);
    // The answer comes from the port that was queried.
    EXPECT_EQ(server->port(), from);
    const Reply reply = read_reply(*answer);
    EXPECT_EQ(0x4242, reply.id);
    EXPECT_EQ(0u, reply.rcode);
    EXPECT_EQ((Bytes{127, 0, 0, 1}), reply.data) << "the address of the interface it came in on";
    // Polled without waiting, because a forwarded query would have been sent during the round.
    EXPECT_EQ(std::nullopt, upstream.receive(0)) << "nothing of it went on";
    EXPECT_TRUE(fake.logged_containing("Captive DNS server on port "));
}

// The stand-in's answer to a forwarded query: a TXT record.
Bytes answer_to(Bytes query) {
    // Sets QR in byte 2 and the answer count's low byte (byte 7) to one, then appends the record
    // after the question.
    query[2] |= 0x80;
    query[7] = 1;
    query.insert(query.end(), {0xC0, 0x0C, 0, 16, 0, 1, 0, 0, 0, 60, 0, 3, 2, 'o', 'k'});
    return query;
}

TEST_F(CaptiveDnsServerTest, RelaysTheGardensNamesWithTheClientsId) {
    // Type 16, TXT.
    client.send_to(server->port(), query_bytes(query("allowed.garden.test", 0x0102, 16)));
    server->round(WAIT_MS);
    uint16_t server_side = 0;
    // The port the server forwarded from, where the upstream answer must go.
    const std::optional<Bytes> forwarded = upstream.receive(WAIT_MS, &server_side);
    ASSERT_TRUE(forwarded);
    // The id 0 here is never compared; only bytes from 2 on are, since the server puts its own id
    // in bytes 0 and 1.
    const Bytes asked = query_bytes(query("allowed.garden.test", 0, 16));
    ASSERT_EQ(asked.size(), forwarded->size());
    EXPECT_TRUE(std::equal(asked.begin() + 2, asked.end(), forwarded->begin() + 2))
        << "the same question under an id of the server's";
    upstream.send_to(server_side, answer_to(*forwarded));
    server->round(WAIT_MS);
    const std::optional<Bytes> relayed = client.receive(WAIT_MS);
    ASSERT_TRUE(relayed);
    // The relayed answer is upstream's byte for byte, except that the client's id 0x0102 is back
    // in the first two bytes.
    Bytes expected = answer_to(*forwarded);
    expected[0] = 0x01;
    expected[1] = 0x02;
    EXPECT_EQ(expected, *relayed);
}

// The connection tracking keeps sending a flow that began before the login
// here: the flow is ended and the query dropped, so that the client's next
// one is not redirected; past the client's rate nothing is asked of the
// kernel; where the flow cannot be ended, the captive answer.
TEST_F(CaptiveDnsServerTest, ALoggedInClientsFlowIsEndedAndItsQueryDropped) {
    logged_in_address = "127.0.0.1";
    // Sends CLIENT_RATE_BURST + 1 queries with one round each. Each query within the burst ends a
    // flow; the last one is past the rate.
    for (int i = 0; i <= CLIENT_RATE_BURST; ++i) {
        client.send_to(server->port(), query_bytes(query("web.test", 0x0700 + i)));
        server->round(WAIT_MS);
    }
    // None of the queries got an answer.
    EXPECT_EQ(std::nullopt, client.receive(200));
    EXPECT_EQ(std::nullopt, upstream.receive(0)) << "nothing of it went on";
    ASSERT_EQ(static_cast<size_t>(CLIENT_RATE_BURST), forgotten.size());
    // The flow runs in the reply's direction, from the server's address and port to the client's.
    EXPECT_EQ((std::array<uint8_t, 4>{127, 0, 0, 1}), forgotten[0].from);
    EXPECT_EQ(server->port(), forgotten[0].from_port);
    EXPECT_EQ((std::array<uint8_t, 4>{127, 0, 0, 1}), forgotten[0].to);
    EXPECT_EQ(client.port(), forgotten[0].to_port);

    // From here ending a flow fails, and one second on the fake clock puts the client within its
    // rate again.
    flows_end = false;
    fake.monotonic += 1000;
    const std::optional<Bytes> answer = ask(client, query_bytes(query("web.test", 0x0799)));
    ASSERT_TRUE(answer) << "the captive answer";
    EXPECT_EQ(0x0799, read_reply(*answer).id);
    EXPECT_EQ(std::nullopt, upstream.receive(0));
}

TEST_F(CaptiveDnsServerTest, DropsAnAnswerPastItsDeadline) {
    client.send_to(server->port(), query_bytes(query("allowed.garden.test", 0x0203)));
    server->round(WAIT_MS);
    uint16_t server_side = 0;
    const std::optional<Bytes> forwarded = upstream.receive(WAIT_MS, &server_side);
    ASSERT_TRUE(forwarded);
    // An answer that arrives exactly at the deadline already counts as late.
    fake.monotonic += FORWARD_DEADLINE_MS;
    upstream.send_to(server_side, answer_to(*forwarded));
    server->round(WAIT_MS);
    EXPECT_EQ(std::nullopt, client.receive(200));
}

TEST_F(CaptiveDnsServerTest, RefusesForwardingPastTheClientsRate) {
    for (int i = 0; i <= CLIENT_RATE_BURST; ++i) {
        client.send_to(server->port(), query_bytes(query("allowed.garden.test", 0x0300 + i)));
        server->round(WAIT_MS);
    }
    int forwarded = 0;
    while (upstream.receive(100)) ++forwarded;
    EXPECT_EQ(CLIENT_RATE_BURST, forwarded);
    const std::optional<Bytes> refused = client.receive(WAIT_MS);
    ASSERT_TRUE(refused);
    // The query past the rate is refused (rcode 5) under its own id.
    EXPECT_EQ(0x0300 + CLIENT_RATE_BURST, read_reply(*refused).id);
    EXPECT_EQ(5u, read_reply(*refused).rcode);
}

TEST_F(CaptiveDnsServerTest, OverIpv6RelaysTheGardenAndRefusesTheRest) {
    Peer client6(true);
    // Skipped where loopback has no IPv6.
    if (!client6.bound()) GTEST_SKIP() << "no IPv6 on loopback";
    std::optional<Bytes> answer = ask(client6, query_bytes(query("web.test", 0x0601, 28)));
    ASSERT_TRUE(answer);
    // A name outside the garden, asked over IPv6, is refused, not given a captive answer.
    EXPECT_EQ(5u, read_reply(*answer).rcode);
    client6.send_to(server->port(), query_bytes(query("allowed.garden.test", 0x0602, 28)));
    server->round(WAIT_MS);
    uint16_t server_side = 0;
    const std::optional<Bytes> forwarded = upstream.receive(WAIT_MS, &server_side);
    ASSERT_TRUE(forwarded);
    upstream.send_to(server_side, answer_to(*forwarded));
    server->round(WAIT_MS);
    answer = client6.receive(WAIT_MS);
    ASSERT_TRUE(answer);
    // The garden's answer goes back over IPv6 with the client's id.
    EXPECT_EQ(0x0602, read_reply(*answer).id);
}

}  // namespace
