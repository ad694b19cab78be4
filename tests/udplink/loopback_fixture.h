// A real server and real clients on loopback UDP, driven by explicit times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "udplink/udplink_client.h"
#include "udplink/udplink_server.h"
#include "udplink_test_support.h"

namespace udplink_test {

constexpr uint64_t kLoopbackProtocolId = 0x00000000C0FFEE01ULL;

struct ConnectEvent {
    int client_index;
    int connected;
    std::string address;
};

class LoopbackTest : public UdplinkTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a server on `address` (port 0 = any) with `max_clients` slots.
    void start_server(const char* address = "127.0.0.1:0", int max_clients = 8);
    udplink_client* add_client(const char* bind_address = "0.0.0.0");
    // "<host>:<server port>" for the server started by start_server.
    std::string server_text(const char* host = "127.0.0.1") const;

    // `public_servers`, when given, are the addresses the client sends to;
    // `servers` are the ones the server finds itself in.
    std::vector<uint8_t> make_token(const std::vector<std::string>& servers,
                                    int expire_seconds = 30, int timeout_seconds = 5,
                                    uint64_t client_id = 0xAB,
                                    const std::vector<std::string>& public_servers = {});
    // Advances the time by `dt` and updates every client, then the server.
    void step(double dt = 0.11);
    // Steps until the client is connected (bounded); returns success.
    bool connect(udplink_client* client, const std::vector<uint8_t>& token);
    // Sends raw bytes from the server's socket (or from the client's) to the other side.
    void send_from_server(udplink_client* client, const std::vector<uint8_t>& bytes);
    void send_from_client(udplink_client* client, const std::vector<uint8_t>& bytes);

    udplink_server* server = nullptr;
    std::vector<udplink_client*> clients;
    std::vector<ConnectEvent> events;
    std::vector<uint8_t> private_key;
    double now = 100.0;
    bool update_server = true;

  public:
    static uint64_t wall_clock;  // the server's wall-clock second
};

// A payload packet sealed with `key`, as a peer holding that key would send it.
std::vector<uint8_t> sealed_payload(const std::vector<uint8_t>& payload, uint64_t sequence,
                                    const uint8_t* key);

}  // namespace udplink_test
