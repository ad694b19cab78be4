/*
 * Implements the loopback fixture: a real server and real clients on local UDP sockets, driven by
 * an explicit simulated time `now`. The server reads a fixed wall-clock second through a hook, and
 * its connect and disconnect callbacks append to `events`. Tokens are signed with a per-test
 * private key. Raw sends go straight to the socket handles and skip the library's packet writer,
 * so tests can inject any bytes, empty ones included. TearDown destroys every client that
 * add_client kept, then the server.
 */
#include "loopback_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace udplink_test {

uint64_t LoopbackTest::wall_clock = 1700000000;

namespace {

// The server's timestamp hook returns the static, so the server's wall clock moves only when a
// test sets it.
uint64_t test_wall_clock() { return LoopbackTest::wall_clock; }

// The context is the fixture's `events` vector, as wired up in start_server.
void record_event(void* context, int client_index, int connected, const char* address) {
    static_cast<std::vector<ConnectEvent>*>(context)->push_back({client_index, connected, address});
}

}  // namespace

void LoopbackTest::SetUp() {
    UdplinkTest::SetUp();
    // Reset in each test so a value changed by one test does not carry into the next.
    wall_clock = 1700000000;
    // start_server and make_token share this key, so the server can open the tokens the fixture
    // signs.
    private_key = pattern(32, 0x42);
}

void LoopbackTest::TearDown() {
    for (auto* client : clients) udplink_client_destroy(client);
    if (server) udplink_server_destroy(server);
}

void LoopbackTest::start_server(const char* address, int max_clients) {
    udplink_server_config config;
    udplink_default_server_config(&config);
    config.protocol_id = kLoopbackProtocolId;
    std::memcpy(config.private_key, private_key.data(), 32);
    config.callback_context = &events;
    config.connect_disconnect_callback = record_event;
    config.timestamp_function = test_wall_clock;
    // The server is created at the current simulated time.
    server = udplink_server_create(address, &config, now);
    ASSERT_NE(nullptr, server);
    udplink_server_start(server, max_clients);
}

udplink_client* LoopbackTest::add_client(const char* bind_address) {
    udplink_client_config config;
    udplink_default_client_config(&config);
    udplink_client* client = udplink_client_create(bind_address, &config, now);
    // Only clients that were created are kept, so TearDown never destroys a null.
    if (client) clients.push_back(client);
    return client;
}

std::string LoopbackTest::server_text(const char* host) const {
    char text[300];
    // A colon marks an IPv6 host, which gets brackets: "::1" with port 40000 gives "[::1]:40000".
    bool ipv6 = std::strchr(host, ':') != nullptr;
    std::snprintf(text, sizeof(text), ipv6 ? "[%s]:%d" : "%s:%d", host,
                  udplink_server_get_port(server));
    return text;
}

std::vector<uint8_t> LoopbackTest::make_token(const std::vector<std::string>& servers,
                                              int expire_seconds, int timeout_seconds,
                                              uint64_t client_id,
                                              const std::vector<std::string>& public_servers) {
    std::vector<const char*> texts;
    for (const auto& s : servers) texts.push_back(s.c_str());
    std::vector<const char*> public_texts;
    // With no public list, the client sends to the same addresses the server finds itself in.
    for (const auto& s : public_servers.empty() ? servers : public_servers) {
        public_texts.push_back(s.c_str());
    }
    std::vector<uint8_t> token(UDPLINK_CONNECT_TOKEN_BYTES);
    // Each token gets a fresh nonce and freshly generated keys.
    uint8_t nonce[24], c2s[32], s2c[32];
    udplink_generate_nonce(nonce);
    udplink_generate_key(c2s);
    udplink_generate_key(s2c);
    auto user_data = pattern(256, 0x30);
    // The token is generated at wall_clock, so its expiry follows the test's clock rather than
    // real time.
    EXPECT_EQ(1,
              udplink_generate_connect_token_at(
                  static_cast<int>(texts.size()), public_texts.data(), texts.data(), expire_seconds,
                  timeout_seconds, client_id, kLoopbackProtocolId, private_key.data(),
                  user_data.data(), wall_clock, nonce, c2s, s2c, token.data()));
    return token;
}

void LoopbackTest::step(double dt) {
    now += dt;
    for (auto* client : clients) udplink_client_update(client, now);
    // Clients update before the server; clearing update_server freezes the server while the
    // clients keep running.
    if (server && update_server) udplink_server_update(server, now);
}

bool LoopbackTest::connect(udplink_client* client, const std::vector<uint8_t>& token) {
    udplink_client_connect(client, token.data());
    // At most 20 steps, which is 2.2 s of simulated time at the default step.
    for (int i = 0; i < 20 && udplink_client_state(client) != UDPLINK_CLIENT_STATE_CONNECTED; ++i) {
        step();
    }
    return udplink_client_state(client) == UDPLINK_CLIENT_STATE_CONNECTED;
}

namespace {

// Raw sendto, so that tests can also send empty datagrams.
void send_raw(int handle, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The target is always IPv4 loopback, so these helpers suit only IPv4 sockets.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(handle, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

}  // namespace

void LoopbackTest::send_from_server(udplink_client* client, const std::vector<uint8_t>& bytes) {
    // Sends from the server's own IPv4 socket, so the client sees the packet coming from the
    // server's address.
    send_raw(server->socket_ipv4.handle, udplink_client_get_port(client), bytes);
}

void LoopbackTest::send_from_client(udplink_client* client, const std::vector<uint8_t>& bytes) {
    send_raw(client->socket_ipv4.handle, udplink_server_get_port(server), bytes);
}

std::vector<uint8_t> sealed_payload(const std::vector<uint8_t>& payload, uint64_t sequence,
                                    const uint8_t* key) {
    auto* packet =
        udplink_create_payload_packet(static_cast<int>(payload.size()), nullptr, nullptr);
    // An empty payload skips the copy, which lets tests build zero-length payload packets.
    if (!payload.empty()) std::memcpy(packet->payload_data, payload.data(), payload.size());
    // The buffer leaves 100 bytes of room past UDPLINK_MAX_PACKET_BYTES.
    std::vector<uint8_t> buffer(UDPLINK_MAX_PACKET_BYTES + 100);
    int bytes = udplink_write_packet(packet, buffer.data(), static_cast<int>(buffer.size()),
                                     sequence, key, kLoopbackProtocolId);
    udplink_default_free_function(nullptr, packet);
    // The buffer is trimmed to the length the writer reports.
    buffer.resize(static_cast<size_t>(bytes));
    return buffer;
}

}  // namespace udplink_test
