// A server and four clients on loopback, driven by a script of operations
// that the input spells: connects with a small pool of tokens (so tokens are
// reused and replayed), updates, jumps of each side's time, payloads of any
// size and slot, disconnects, restarts, raw and sealed datagrams. After each
// operation the server's state must hold together: a connected slot keeps a
// key mapping of its own, a token connects at most once per server run, and
// slot sequences stay below the range of the handshake packets.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_keys.h"
#include "udplink/udplink_client.h"
#include "udplink/udplink_server.h"

namespace {

constexpr int kClients = 4;
constexpr int kTokens = 6;
constexpr int kMaxOperations = 200;
// 2^63: while running, the server's global sequence stays at or above it and every slot's packet
// sequence stays below it.
constexpr uint64_t kHandshakeRange = uint64_t{1} << 63;

udplink_server* g_server = nullptr;
// Parallel pools indexed by token number.
std::vector<std::vector<uint8_t>> g_tokens;    // public connect tokens
std::vector<std::vector<uint8_t>> g_requests;  // their request packets
std::vector<std::vector<uint8_t>> g_keys;      // their client-to-server keys
// Read by the server through timestamp_function; reset to kNow for each input.
uint64_t g_wall_clock = udplink_fuzz::kNow;
// Ids connected since the last server start; cleared on every start.
std::set<uint64_t> g_connected_ids;
// Set only around calls the script makes with out-of-range arguments.
bool g_misuse = false;  // the script is calling with bad arguments on purpose

uint64_t wall_clock() { return g_wall_clock; }

// A client id seen twice in one server run aborts.
void on_connect(void*, int client_index, int connected, const char*) {
    if (!connected) return;
    uint64_t id = udplink_server_client_id(g_server, client_index);
    if (!g_connected_ids.insert(id).second) std::abort();  // a token connected twice
}

// Failed checks are expected only where the script misuses the interface.
void on_failed_check(const char*, const char*, const char*, int) {
    if (!g_misuse) std::abort();
}

// Reads without blocking until recv fails, so no datagram is left over for the next input.
void drain(int handle) {
    uint8_t buffer[2048];
    while (::recv(handle, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
    }
}

void make_tokens() {
    // The server binds port 0, so the token address uses the port it actually got.
    std::string address = "127.0.0.1:" + std::to_string(udplink_server_get_port(g_server));
    const char* addresses[] = {address.c_str()};
    uint8_t private_key[32];
    udplink_fuzz::private_key(private_key);
    uint8_t user_data[UDPLINK_USER_DATA_BYTES] = {};
    for (int i = 0; i < kTokens; ++i) {
        uint8_t nonce[32], to_server[32], to_client[32];  // the nonce uses 24
        // Each token gets its own nonce and keys from its index; token 1 gets 30 and 5, token 4
        // gets 3600 and -1 for the two varying arguments.
        udplink_fuzz::fill_key(nonce, static_cast<uint8_t>(i));
        udplink_fuzz::fill_key(to_server, static_cast<uint8_t>(0x20 + i));
        udplink_fuzz::fill_key(to_client, static_cast<uint8_t>(0x40 + i));
        std::vector<uint8_t> token(UDPLINK_CONNECT_TOKEN_BYTES);
        udplink_generate_connect_token_at(1, addresses, addresses, i < 3 ? 30 : 3600,
                                          i % 2 ? 5 : -1, 100 + i, udplink_fuzz::kProtocolId,
                                          private_key, user_data, udplink_fuzz::kNow, nonce,
                                          to_server, to_client, token.data());
        udplink_connect_token decoded;
        // The token is read back so the request packet carries the same fields a client would
        // send.
        udplink_read_connect_token(token.data(), UDPLINK_CONNECT_TOKEN_BYTES, &decoded);
        udplink_connection_request_packet request;
        request.packet_type = UDPLINK_CONNECTION_REQUEST_PACKET;
        std::memcpy(request.version_info, decoded.version_info, UDPLINK_VERSION_INFO_BYTES);
        request.protocol_id = decoded.protocol_id;
        request.connect_token_expire_timestamp = decoded.expire_timestamp;
        std::memcpy(request.connect_token_nonce, decoded.nonce, sizeof(decoded.nonce));
        std::memcpy(request.connect_token_data, decoded.private_data, sizeof(decoded.private_data));
        std::vector<uint8_t> bytes(UDPLINK_MAX_PACKET_BYTES);
        bytes.resize(static_cast<size_t>(udplink_write_packet(
            &request, bytes.data(), static_cast<int>(bytes.size()), 0, to_server, 0)));
        g_tokens.push_back(token);
        g_requests.push_back(bytes);
        // The client-to-server key is kept so seal can send packets as this token's client.
        g_keys.emplace_back(to_server, to_server + 32);
    }
}

// Runs once per process; the server and the token pool persist across inputs.
void init() {
    static bool done = false;
    if (done) return;
    done = true;
    udplink_fuzz::init_once();
    udplink_set_assert_function(on_failed_check);
    udplink_server_config config;
    udplink_default_server_config(&config);
    config.protocol_id = udplink_fuzz::kProtocolId;
    udplink_fuzz::private_key(config.private_key);
    config.connect_disconnect_callback = on_connect;
    config.timestamp_function = wall_clock;
    g_server = udplink_server_create("127.0.0.1:0", &config, 0.0);
    if (!g_server) std::abort();
    make_tokens();
}

class Script {
  public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    // Past the end it returns 0, so an input cut short still finishes its operation.
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    int next16() { return next() | (next() << 8); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Each connected slot must have a mapping index in range whose address is the slot's own, no other
// connected slot may share it, its sequence must stay below 2^63, and the connected count must
// match num_connected_clients.
void check_server() {
    const udplink_server* s = g_server;
    const udplink_encryption_manager& keys = s->encryption_manager;
    int connected = 0;
    for (int i = 0; i < s->max_clients; ++i) {
        const udplink_server_slot& slot = s->slots[i];
        if (!slot.connected) continue;
        ++connected;
        int mapping = slot.encryption_mapping_index;
        if (mapping < 0 || mapping >= keys.num_encryption_mappings) std::abort();
        if (!udplink_address_equal(&keys.address[mapping], &slot.address)) std::abort();
        if (slot.packet_sequence >= kHandshakeRange) std::abort();
        for (int j = 0; j < i; ++j) {
            if (s->slots[j].connected && s->slots[j].encryption_mapping_index == mapping) {
                std::abort();
            }
        }
    }
    if (connected != s->num_connected_clients) std::abort();
    if (s->running && s->global_sequence < kHandshakeRange) std::abort();
}

udplink_address loopback(uint16_t port) {
    udplink_address address;
    udplink_parse_address("127.0.0.1", &address);
    address.port = port;
    return address;
}

// From the client's own socket, as a peer at its address would send.
void send_as(udplink_client* client, const uint8_t* bytes, int count) {
    // Skips empty datagrams, such as a zero length from the script.
    if (count < 1) return;
    udplink_address to = loopback(udplink_server_get_port(g_server));
    udplink_socket_send_packet(&client->socket_ipv4, &to, bytes, count);
}

// A packet of the type sealed with a pool token's key, as its client would send it.
int seal(uint8_t type, uint64_t sequence, const uint8_t* key, uint8_t* datagram) {
    uint8_t byte = 1;
    udplink_connection_payload_packet payload{type, 1, &byte};
    udplink_connection_challenge_packet challenge{type, sequence, {}};
    udplink_connection_keep_alive_packet keep_alive{type, 0, 0};
    udplink_connection_denied_packet empty{type};
    const void* packet = &empty;
    if (type == UDPLINK_CONNECTION_PAYLOAD_PACKET) packet = &payload;
    if (type == UDPLINK_CONNECTION_KEEP_ALIVE_PACKET) packet = &keep_alive;
    if (type == UDPLINK_CONNECTION_CHALLENGE_PACKET || type == UDPLINK_CONNECTION_RESPONSE_PACKET) {
        packet = &challenge;
    }
    return udplink_write_packet(packet, datagram, UDPLINK_MAX_PACKET_BYTES, sequence, key,
                                udplink_fuzz::kProtocolId);
}

void run(Script& script, udplink_client** clients) {
    double now = 1000.0;
    double server_offset = 0.0;
    // 100 bytes beyond the largest payload, so oversized sends still read inside the buffer.
    uint8_t payload[UDPLINK_MAX_PAYLOAD_BYTES + 100] = {};
    for (int operation = 0; operation < kMaxOperations && !script.done(); ++operation) {
        // Each operation spends one byte to pick a client and one to pick the action.
        udplink_client* client = clients[script.next() % kClients];
        switch (script.next() % 15) {
            case 0:
                udplink_client_connect(client, g_tokens[script.next() % kTokens].data());
                break;
            case 1:
                udplink_client_update(client, now);
                break;
            case 2:
                udplink_server_update(g_server, now + server_offset);
                break;
            case 3:
                // Advances client time by 0.01 to 2.56 seconds.
                now += 0.01 * (1 + script.next());
                break;
            case 4: {
                int bytes = script.next16() % (UDPLINK_MAX_PAYLOAD_BYTES + 100);
                // Only out-of-range sizes turn a failed library check into an expected one; the
                // flag is cleared right after.
                g_misuse = bytes < 1 || bytes > UDPLINK_MAX_PAYLOAD_BYTES;
                udplink_client_send_packet(client, payload, bytes);
                g_misuse = false;
                break;
            }
            case 5: {
                // Read as signed, so slots from -128 to 127 reach the server, including invalid
                // ones.
                int slot = static_cast<int8_t>(script.next());
                int bytes = script.next16() % (UDPLINK_MAX_PAYLOAD_BYTES + 100);
                g_misuse = slot < 0 || slot >= UDPLINK_MAX_CLIENTS || bytes < 1 ||
                           bytes > UDPLINK_MAX_PAYLOAD_BYTES;
                udplink_server_send_packet(g_server, slot, payload, bytes);
                g_misuse = false;
                break;
            }
            case 6:
                udplink_client_disconnect(client);
                break;
            case 7:
                udplink_server_disconnect_client(g_server, script.next() % 4);
                break;
            case 8: {
                const auto& request = g_requests[script.next() % kTokens];
                send_as(client, request.data(), static_cast<int>(request.size()));
                break;
            }
            case 9: {
                // A byte count is at most 255, so the datagram fits.
                uint8_t datagram[256];
                int bytes = script.next();
                for (int i = 0; i < bytes; ++i) datagram[i] = script.next();
                send_as(client, datagram, bytes);
                break;
            }
            case 10:
                // A restart with 1 to 4 slots begins a new run, so tokens may connect again.
                udplink_server_start(g_server, 1 + script.next() % 4);
                g_connected_ids.clear();
                break;
            case 11:
                // Moves only the wall clock that token expiry is judged by.
                g_wall_clock += script.next();
                break;
            case 12:
                server_offset += script.next();  // a jump of the server's time alone
                break;
            case 13: {
                // Types 1 to 6, with sequences up to 65535.
                uint8_t type = static_cast<uint8_t>(1 + script.next() % 6);
                uint64_t sequence = static_cast<uint64_t>(script.next16());
                uint8_t datagram[UDPLINK_MAX_PACKET_BYTES];
                int bytes = seal(type, sequence, g_keys[script.next() % kTokens].data(), datagram);
                send_as(client, datagram, bytes);
                break;
            }
            // Drains what the first four server slots and this client have received.
            default: {
                int bytes = 0;
                for (int slot = 0; slot < 4; ++slot) {
                    while (uint8_t* p =
                               udplink_server_receive_packet(g_server, slot, &bytes, nullptr)) {
                        udplink_server_free_packet(g_server, p);
                    }
                }
                while (uint8_t* p = udplink_client_receive_packet(client, &bytes, nullptr)) {
                    udplink_client_free_packet(client, p);
                }
                break;
            }
        }
        // State is checked after every operation, so a break is caught at the operation that
        // caused it.
        check_server();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    init();
    Script script(data, size);
    // Each input starts from kNow and a fresh server run.
    g_wall_clock = udplink_fuzz::kNow;
    udplink_server_start(g_server, 1 + script.next() % 4);
    g_connected_ids.clear();

    udplink_client_config config;
    udplink_default_client_config(&config);
    udplink_client* clients[kClients];
    for (auto& client : clients) {
        // Clients are created per input and destroyed at its end; the server persists.
        client = udplink_client_create("127.0.0.1:0", &config, 1000.0);
        if (!client) std::abort();
    }
    run(script, clients);
    for (auto* client : clients) udplink_client_destroy(client);
    // Stopping leaves datagrams in the socket, which the drain empties before the next input.
    udplink_server_stop(g_server);
    drain(g_server->socket_ipv4.handle);
    return 0;
}
