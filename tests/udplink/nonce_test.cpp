// No (key, nonce) pair is ever sealed twice. A relay between the clients and
// the server captures every datagram of a long, lossy run with reconnects,
// full-server denials, time-outs and server restarts; afterwards each captured
// packet is opened with the keys of its flow's tokens.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "loopback_fixture.h"

namespace {

using udplink_test::count_logged;
using udplink_test::LoopbackTest;
using udplink_test::to_hex;

int open_loopback_socket(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    *port = ntohs(address.sin_port);
    return fd;
}

// Sends one datagram to a loopback port; the result of sendto is not looked at.
void send_to_port(int fd, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// False when nothing is waiting.
bool receive_from(int fd, uint16_t* port, std::vector<uint8_t>* bytes) {
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n =
        ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    // On the non-blocking socket recvfrom returns -1 once the queue is empty, which ends the
    // callers' drain loops; any other error ends them too.
    if (n < 0) return false;
    *port = ntohs(from.sin_port);
    bytes->assign(buffer, buffer + n);
    return true;
}

// Clients send to the front socket; each client's datagrams go on to the
// server from a socket of the relay's own, so the server still tells the
// clients apart. Every datagram is recorded before it is forwarded; datagrams
// to the clients are lost at the given rate.
class Relay {
  public:
    // client_port is the client's own port in both directions, so direction plus port names the
    // flow whose token keys reused_pairs tries.
    struct Datagram {
        bool to_server;
        uint16_t client_port;
        std::vector<uint8_t> bytes;
    };

    // The front socket's port is what text() reports and what connect_fresh puts into tokens.
    explicit Relay(uint16_t server_port) : server_port_(server_port) {
        front_ = open_loopback_socket(&port_);
    }
    ~Relay() {
        ::close(front_);
        for (const auto& flow : flows_) ::close(flow.second);
    }
    std::string text() const { return "127.0.0.1:" + std::to_string(port_); }

    // Drains the front socket first, sending each client datagram on from that client's flow
    // socket, then drains every flow socket for the server's replies. Each datagram is captured
    // before the loss draw, so replies that are dropped are still checked for nonce reuse.
    void pump() {
        uint16_t from = 0;
        std::vector<uint8_t> bytes;
        while (receive_from(front_, &from, &bytes)) {
            captured.push_back({true, from, bytes});
            // flow_socket may add a new entry to flows_; that happens before the loop over flows_
            // below, and std::map insertion leaves other iterators valid anyway.
            send_to_port(flow_socket(from), server_port_, bytes);
        }
        for (const auto& [client_port, fd] : flows_) {
            while (receive_from(fd, &from, &bytes)) {
                captured.push_back({false, client_port, bytes});
                // The draw lies in [0, 1): a loss of 0.0 forwards everything, and a loss of 1.0
                // drops everything, because no draw is >= 1.
                if (std::uniform_real_distribution<>(0, 1)(random_) >= loss) {
                    send_to_port(front_, client_port, bytes);
                }
            }
        }
    }

    std::vector<Datagram> captured;
    // Applies only to datagrams going to clients; the server receives every client datagram.
    double loss = 0.0;

  private:
    // Opens one relay socket per client port, on first use. Its own port is not needed, because
    // the server's replies come back on this descriptor and are matched by the map key.
    int flow_socket(uint16_t client_port) {
        auto it = flows_.find(client_port);
        if (it != flows_.end()) return it->second;
        uint16_t unused = 0;
        return flows_[client_port] = open_loopback_socket(&unused);
    }

    uint16_t server_port_;
    uint16_t port_ = 0;
    int front_;
    std::map<uint16_t, int> flows_;
    // The fixed seed makes the loss pattern the same from run to run, as long as the traffic
    // arrives in the same order.
    std::mt19937 random_{11};
};

class NonceTest : public LoopbackTest {
  protected:
    struct Keys {
        std::vector<uint8_t> to_server;
        std::vector<uint8_t> to_client;
    };

    // Connects through the relay with a fresh token and keeps its keys.
    void connect_fresh(udplink_client* client, int timeout_seconds) {
        // Each token gets a new client id from next_client_id_.
        auto token =
            make_token({server_text()}, 30, timeout_seconds, next_client_id_++, {relay->text()});
        udplink_connect_token decoded;
        // The keys are stored only if the token decodes.
        ASSERT_EQ(1,
                  udplink_read_connect_token(token.data(), UDPLINK_CONNECT_TOKEN_BYTES, &decoded));
        // Keyed by the client's local port, which is what the relay records as client_port. Each
        // reconnect appends, so a port collects the keys of every token used from it, and a late
        // packet under an older token can still be opened.
        keys[udplink_client_get_port(client)].push_back(
            {{decoded.client_to_server_key, decoded.client_to_server_key + 32},
             {decoded.server_to_client_key, decoded.server_to_client_key + 32}});
        udplink_client_connect(client, token.data());
    }

    // Clients that are not paused, the relay, the server, the relay again.
    void relay_step(double dt = 0.05) {
        // Example: now = 150.0 gives wall_clock = 1700000000 + 50.
        now += dt;
        wall_clock = 1700000000 + static_cast<uint64_t>(now - 100.0);
        // Order matters. Clients send, the relay passes their datagrams to the server, the server
        // reads and replies, and the second pump carries the replies back so the clients read them
        // in the next step.
        for (size_t i = 0; i < clients.size(); ++i) {
            // A paused client is not updated, so it sends nothing and the server can time it out.
            if (now >= paused_until[i]) udplink_client_update(clients[i], now);
        }
        relay->pump();
        udplink_server_update(server, now);
        relay->pump();
    }

    // Every received payload is freed unread, so no receive queue fills up during the long run.
    void drain_payloads() {
        int bytes = 0;
        for (auto* client : clients) {
            while (uint8_t* p = udplink_client_receive_packet(client, &bytes, nullptr)) {
                udplink_client_free_packet(client, p);
            }
        }
        for (int slot = 0; slot < UDPLINK_MAX_CLIENTS; ++slot) {
            if (!udplink_server_client_connected(server, slot)) continue;
            while (uint8_t* p = udplink_server_receive_packet(server, slot, &bytes, nullptr)) {
                udplink_server_free_packet(server, p);
            }
        }
    }

    // Opens every captured packet with the keys of its flow. Returns the pairs
    // that were used more than once; `opened` counts the packets checked.
    std::vector<std::string> reused_pairs(int* opened) {
        // Index 0, the connection request, is disallowed, and the six encrypted types are allowed.
        // With no private key a request could not be opened anyway.
        const uint8_t encrypted_types[UDPLINK_CONNECTION_NUM_PACKETS] = {0, 1, 1, 1, 1, 1, 1};
        // Each entry is a hex key plus a sequence number. The sequence fills the AEAD nonce (see
        // seal in packet_test.cpp), so an entry is one (key, nonce) pair.
        std::set<std::pair<std::string, uint64_t>> used;
        std::vector<std::string> reused;
        *opened = 0;
        for (const auto& datagram : relay->captured) {
            // Requests carry prefix 0 and go unencrypted, so they have no nonce to check.
            if (datagram.bytes[0] == UDPLINK_CONNECTION_REQUEST_PACKET) continue;  // in the clear
            bool found = false;
            // Tries this flow's tokens in order; the first key that authenticates the packet is
            // taken as its key.
            for (const auto& token_keys : keys[datagram.client_port]) {
                const auto& key = datagram.to_server ? token_keys.to_server : token_keys.to_client;
                // Each attempt works on a fresh copy, so what one read does to the buffer cannot
                // affect the next key's try. Time 0 and no replay protection let every captured
                // duplicate be opened and counted.
                auto copy = datagram.bytes;
                uint64_t sequence = 0;
                void* packet =
                    udplink_read_packet(copy.data(), static_cast<int>(copy.size()), &sequence,
                                        key.data(), udplink_test::kLoopbackProtocolId, 0, nullptr,
                                        encrypted_types, nullptr, nullptr, nullptr);
                if (!packet) continue;
                int type = *static_cast<uint8_t*>(packet);
                udplink_default_free_function(nullptr, packet);
                found = true;
                ++*opened;
                // insert reports false when the pair is already present. Two keep-alives sealed
                // under one key with sequence 7 would put the second one on the list.
                if (!used.insert({to_hex(key.data(), key.size()), sequence}).second) {
                    reused.push_back("type " + std::to_string(type) + " sequence " +
                                     std::to_string(sequence) +
                                     (datagram.to_server ? " to the server" : " to a client"));
                }
                break;
            }
            EXPECT_TRUE(found) << "a captured packet opens with none of its flow's keys";
        }
        return reused;
    }

    std::unique_ptr<Relay> relay;
    // Client port mapped to the keys of every token connected from that port, oldest first.
    std::map<uint16_t, std::vector<Keys>> keys;
    // One entry per client index; a client is skipped in relay_step until now reaches its value.
    std::vector<double> paused_until;

  private:
    uint64_t next_client_id_ = 1;
};

TEST_F(NonceTest, NoKeyAndNonceAreUsedTwiceInALongLossyRun) {
    start_server("127.0.0.1:0", 3);
    relay = std::make_unique<Relay>(udplink_server_get_port(server));
    for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, add_client());
    paused_until.assign(clients.size(), 0.0);

    // Challenges lost on the way while the server restarts: the same token
    // is challenged by two runs of the server.
    relay->loss = 1.0;
    // With every reply dropped, client 0 gets no challenge during the 0.55 s of the five steps. It
    // is still sending requests with the same token after the server restarts below, so two runs
    // of the server challenge that token.
    connect_fresh(clients[0], 2);
    for (int i = 0; i < 5; ++i) relay_step(0.11);
    udplink_server_stop(server);
    udplink_server_start(server, 3);
    relay->loss = 0.1;

    // A fixed seed of its own makes the choices repeat between runs.
    std::mt19937 random(5);
    auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };
    for (int step = 0; step < 2000; ++step) {
        for (size_t i = 0; i < clients.size(); ++i) {
            udplink_client* client = clients[i];
            int state = udplink_client_state(client);
            // A client at or below the disconnected state reconnects with a 10% chance per step,
            // so reconnects are spread out over time.
            if (state <= UDPLINK_CLIENT_STATE_DISCONNECTED && chance(0.1)) {
                connect_fresh(client, 2);
            } else if (state == UDPLINK_CLIENT_STATE_CONNECTED && now >= paused_until[i]) {
                // The size is drawn on every step, whether or not the payload is sent, from 1 to
                // UDPLINK_MAX_PAYLOAD_BYTES.
                std::vector<uint8_t> payload(1 + random() % UDPLINK_MAX_PAYLOAD_BYTES, 0x5A);
                if (chance(0.3)) {
                    udplink_client_send_packet(client, payload.data(),
                                               static_cast<int>(payload.size()));
                }
                if (chance(0.003)) udplink_client_disconnect(client);
                // Three seconds with no updates is longer than the 2-second timeout in its token,
                // so the server times the client out.
                if (chance(0.002)) paused_until[i] = now + 3.0;  // timed out by the server
            }
        }
        // Three slots, the same count the server was started with. The five clients outnumber
        // them, which produces the "server is full" denials checked below.
        for (int slot = 0; slot < 3; ++slot) {
            if (!udplink_server_client_connected(server, slot)) continue;
            uint8_t payload[40] = {};
            if (chance(0.3)) udplink_server_send_packet(server, slot, payload, sizeof(payload));
            if (chance(0.002)) udplink_server_disconnect_client(server, slot);
        }
        // At 0.05 s per step, this restart comes 50 s into the loop, while clients are connected.
        if (step == 1000) {
            udplink_server_stop(server);
            udplink_server_start(server, 3);
        }
        relay_step();
        drain_payloads();
    }

    int connects = 0;
    for (const auto& event : events) connects += event.connected;
    EXPECT_GT(connects, 20);
    EXPECT_GT(count_logged("server denied connection request. server is full\n"), 0);
    EXPECT_GT(count_logged("server timed out client 0\n") +
                  count_logged("server timed out client 1\n") +
                  count_logged("server timed out client 2\n"),
              0);

    // Trying a flow's other keys first makes udplink_read_packet log a refusal for each miss, so
    // logging is switched off before the check.
    udplink_log_level(UDPLINK_LOG_LEVEL_NONE);
    int opened = 0;
    auto reused = reused_pairs(&opened);
    // A lower bound, so the check cannot pass on too little traffic.
    EXPECT_GT(opened, 5000);
    // gtest streams the message only when the check fails, so reused.front() is read only when the
    // list is not empty.
    EXPECT_TRUE(reused.empty()) << reused.size() << " reused, the first: " << reused.front();
}

}  // namespace
