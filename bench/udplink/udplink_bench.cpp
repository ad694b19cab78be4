// Payload round trips per second between a udplink client and server on
// loopback, against the same round trips over plain UDP sockets, plus the
// server's resident memory with 600 slots. Prints figures and ratios.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "udplink/udplink_client.h"
#include "udplink/udplink_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each measured run loops for about one second of wall time.
constexpr double kRunSeconds = 1.0;
// Runs per payload size, alternating between plain UDP and udplink.
constexpr int kRuns = 3;
constexpr double kStallSeconds = 1.0;  // a round trip this slow means a lost datagram

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the VmRSS figure in KiB, or -1 if the line is absent. For "VmRSS:    5120 kB", substr(6)
// keeps "    5120 kB", and stol skips the leading spaces and stops at the next one, giving 5120.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Plain UDP: two non-blocking sockets on loopback echoing the payload.
class PlainPair {
  public:
    // Both sockets are bound to kernel-chosen loopback ports, whose addresses open_socket writes
    // back into address_a_ and address_b_.
    PlainPair() {
        a_ = open_socket(&address_a_);
        b_ = open_socket(&address_b_);
    }
    ~PlainPair() {
        close(a_);
        close(b_);
    }
    // Round trips per second; -1 on a lost datagram.
    double run(int bytes) {
        std::vector<uint8_t> payload(static_cast<size_t>(bytes), 0x5A);
        uint8_t buffer[2048];
        long trips = 0;
        auto start = Clock::now();
        // Each trip is a to b, then b echoing to a. Each datagram must arrive before the next one
        // is sent, so one loss ends the run with -1.
        while (seconds_since(start) < kRunSeconds) {
            sendto(a_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address_b_),
                   sizeof(address_b_));
            if (!receive(b_, buffer)) return -1;
            sendto(b_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&address_a_),
                   sizeof(address_a_));
            if (!receive(a_, buffer)) return -1;
            ++trips;
        }
        // Divided by the real elapsed time, not kRunSeconds, because the last trip overshoots the
        // second.
        return static_cast<double>(trips) / seconds_since(start);
    }

  private:
    static int open_socket(sockaddr_in* address) {
        int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        std::memset(address, 0, sizeof(*address));
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a port, and getsockname then fills it into address.
        bind(fd, reinterpret_cast<sockaddr*>(address), sizeof(*address));
        socklen_t length = sizeof(*address);
        getsockname(fd, reinterpret_cast<sockaddr*>(address), &length);
        // Non-blocking, so recv returns at once when nothing is queued and receive can spin on it.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        return fd;
    }
    static bool receive(int fd, uint8_t* buffer) {
        auto start = Clock::now();
        // A busy wait: recv returns -1 while the queue is empty. The 2048-byte buffer holds both
        // payload sizes used, 100 and 1200 bytes.
        while (recv(fd, buffer, 2048, 0) <= 0) {
            if (seconds_since(start) > kStallSeconds) return false;
        }
        return true;
    }
    int a_, b_;
    sockaddr_in address_a_, address_b_;
};

// A connected udplink client and server echoing the payload.
class LinkPair {
  public:
    // Creates the client, builds a connect token for the server's actual port, and then pumps both
    // sides' updates until connected. It fails on a negative client state or after 5 s.
    bool open(udplink_server* server) {
        server_ = server;
        udplink_client_config config;
        udplink_default_client_config(&config);
        client_ = udplink_client_create("0.0.0.0", &config, now());
        if (!client_) return false;
        char address[64];
        std::snprintf(address, sizeof(address), "127.0.0.1:%d", udplink_server_get_port(server));
        const char* addresses[] = {address};
        // The key and the protocol id 0x1234 passed below must match what main puts into the
        // server config (private_key[0] = 1, the rest zero).
        uint8_t private_key[32] = {1};
        uint8_t user_data[256] = {};
        uint8_t token[UDPLINK_CONNECT_TOKEN_BYTES];
        if (!udplink_generate_connect_token(1, addresses, addresses, 60, 10, 1, 0x1234, private_key,
                                            user_data, token)) {
            return false;
        }
        udplink_client_connect(client_, token);
        auto start = Clock::now();
        // The server has no thread of its own, so this loop drives both updates.
        while (udplink_client_state(client_) != UDPLINK_CLIENT_STATE_CONNECTED) {
            if (udplink_client_state(client_) < 0 || seconds_since(start) > 5.0) return false;
            udplink_client_update(client_, now());
            udplink_server_update(server_, now());
        }
        return true;
    }
    ~LinkPair() {
        if (client_) udplink_client_destroy(client_);
    }
    // One trip is the client sending, the server echoing on its slot 0, and the client receiving
    // the echo.
    double run(int bytes) {
        std::vector<uint8_t> payload(static_cast<size_t>(bytes), 0x5A);
        long trips = 0;
        auto start = Clock::now();
        while (seconds_since(start) < kRunSeconds) {
            udplink_client_send_packet(client_, payload.data(), bytes);
            if (!echo_at_server()) return -1;
            if (!receive_at_client()) return -1;
            ++trips;
        }
        return static_cast<double>(trips) / seconds_since(start);
    }

  private:
    // Seconds on steady_clock as a double, the same expression main uses to create the server, so
    // both sides' times share one scale.
    static double now() {
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    }
    // Spins on update plus receive for client slot 0, the only connected client, until a packet
    // arrives or kStallSeconds pass. The packet is echoed before it is freed.
    bool echo_at_server() {
        auto start = Clock::now();
        for (;;) {
            udplink_server_update(server_, now());
            int bytes = 0;
            uint64_t sequence = 0;
            if (uint8_t* packet = udplink_server_receive_packet(server_, 0, &bytes, &sequence)) {
                udplink_server_send_packet(server_, 0, packet, bytes);
                udplink_server_free_packet(server_, packet);
                return true;
            }
            if (seconds_since(start) > kStallSeconds) return false;
        }
    }
    bool receive_at_client() {
        auto start = Clock::now();
        for (;;) {
            udplink_client_update(client_, now());
            int bytes = 0;
            uint64_t sequence = 0;
            if (uint8_t* packet = udplink_client_receive_packet(client_, &bytes, &sequence)) {
                udplink_client_free_packet(client_, packet);
                return true;
            }
            if (seconds_since(start) > kStallSeconds) return false;
        }
    }
    // Not owned: the destructor destroys only the client, and main destroys the server after the
    // LinkPair's scope ends.
    udplink_server* server_ = nullptr;
    udplink_client* client_ = nullptr;
};

// Microseconds to seal and open one packet body, the protocol's own cost per
// datagram, to set against the system calls of a round trip; -1 when a
// sealed body does not open again.
double seal_and_open_microseconds(int bytes) {
    uint8_t key[32] = {7};
    uint8_t nonce[12] = {};
    uint8_t ad[22] = {};
    // Room for the payload plus the 16-byte Poly1305 tag. The seal works in place, and the open
    // reads the sealed bytes + 16 and writes the payload back over them.
    std::vector<uint8_t> data(static_cast<size_t>(bytes) + 16, 0x5A);
    unsigned long long length = 0;
    const int count = 4000;
    double best = 1e9;
    // Best of several short runs: the machine is shared.
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            // Only one nonce byte changes, so each seal within a run uses a different nonce.
            nonce[4] = static_cast<uint8_t>(i);
            crypto_aead_chacha20poly1305_ietf_encrypt(data.data(), &length, data.data(),
                                                      static_cast<size_t>(bytes), ad, sizeof(ad),
                                                      nullptr, nonce, key);
            // A nonzero result means the tag did not verify.
            if (crypto_aead_chacha20poly1305_ietf_decrypt(
                    data.data(), &length, nullptr, data.data(), static_cast<size_t>(bytes) + 16, ad,
                    sizeof(ad), nonce, key) != 0) {
                return -1;
            }
        }
        // Elapsed time times 1e6 over count gives microseconds per seal-and-open pair. For
        // example, 0.02 s over 4000 pairs is 5 µs; the smallest of the 5 runs is kept.
        best = std::min(best, seconds_since(start) * 1e6 / count);
    }
    return best;
}

}  // namespace

int main() {
    if (!udplink_init()) {
        std::printf("udplink_init failed\n");
        return 1;
    }
    // Resident size read before and after the server is created and started; the difference is
    // what its slots made resident.
    long rss_before = rss_kib();
    udplink_server_config config;
    udplink_default_server_config(&config);
    config.protocol_id = 0x1234;
    config.private_key[0] = 1;
    // Bound to loopback port 0, so the kernel picks the port that LinkPair::open reads back with
    // udplink_server_get_port.
    udplink_server* server = udplink_server_create(
        "127.0.0.1:0", &config,
        std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
    if (!server) return 1;
    udplink_server_start(server, UDPLINK_MAX_CLIENTS);
    long rss_after = rss_kib();
    std::printf(
        "server with %d slots: %zu bytes allocated, resident %ld KiB (process %ld -> %ld KiB)\n",
        UDPLINK_MAX_CLIENTS, sizeof(udplink_server), rss_after - rss_before, rss_before, rss_after);

    int status = 0;
    {
        // Kept in an inner scope so the client and the plain sockets are gone before
        // udplink_server_destroy.
        LinkPair link;
        PlainPair plain;
        if (!link.open(server)) {
            std::printf("udplink client failed to connect\n");
            status = 1;
        }
        for (int bytes : {100, 1200}) {
            if (status) break;
            double best_link = 0, best_plain = 0;
            // Interleaved and best of several runs: the machine is shared.
            for (int run = 0; run < kRuns; ++run) {
                // best starts at 0, so a run returning -1 leaves it unchanged. The check below
                // fires only when every run of one kind lost a datagram.
                best_plain = std::max(best_plain, plain.run(bytes));
                best_link = std::max(best_link, link.run(bytes));
            }
            if (best_link <= 0 || best_plain <= 0) {
                std::printf("%d-byte payloads: a datagram was lost\n", bytes);
                status = 1;
                break;
            }
            // For example, 40000 udplink round trips/s against 50000 plain gives ratio 0.80.
            std::printf(
                "%4d-byte payloads: udplink %.0f round trips/s, plain UDP %.0f round trips/s, "
                "ratio %.2f (goal >= 0.70)\n",
                bytes, best_link, best_plain, best_link / best_plain);
            // 1e6 over the rate is microseconds per trip, e.g. 50000/s is 20.0 µs. Encryption
            // counts twice because each trip seals and opens once in each direction.
            std::printf(
                "      per round trip: plain UDP %.1f us, udplink %.1f us, of which encryption "
                "(2 seals, 2 opens) %.1f us\n",
                1e6 / best_plain, 1e6 / best_link, 2 * seal_and_open_microseconds(bytes));
        }
    }
    // The server goes first, then udplink_term, after every client object is gone.
    udplink_server_destroy(server);
    udplink_term();
    return status;
}
