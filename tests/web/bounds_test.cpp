// Slow, silent and stalling clients against the fixed worker pool: what the
// master decides before a worker sees a connection, and the bounds a worker
// keeps while it reads a body or sends an answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "web_fixture.h"

namespace {

using std::chrono::milliseconds;

TEST(Arrival, WhatTheMasterWaitsForBeforeAWorkerTakesOver) {
    const int capacity = 64;
    const std::string hello = std::string("\x16\x03\x01\x00\x04", 5);
    const struct {
        std::string data;
        bool is_ssl;
        bool arrived;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a", false, false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", false, true},
        {"GET / HTTP/1.0\n\n", false, true},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", false, false},
        {"POST / HTTP/1.1\r\ncontent-length:5\r\n\r\nabcde", false, true},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, true},
        // A body beyond the buffer is the worker's to read.
        {"POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", false, true},
        // A client that waits for an interim answer before its body.
        {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", false, true},
        // Heads a worker refuses: no reason to wait for anything more.
        {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", false, true},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", false, true},
        {"GET /\x01 HTTP/1.1", false, true},
        {std::string(capacity, 'a'), false, true},  // full buffer, no end of head: 413
        {"", false, false},
        {hello + "ab", true, false},
        {hello + "abcd", true, true},
        {hello.substr(0, 3), true, false},
        {"GET / HTTP/1.1\r\n", true, true},  // not TLS: the handshake fails at once
        {std::string(capacity, '\x16'), true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.arrived, request_has_arrived(c.data.data(), static_cast<int>(c.data.size()),
                                                 capacity, c.is_ssl))
            << c.data;
    }
}

sockaddr_in address_of(const char *ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

sockaddr_in6 address6_of(const char *ip, int port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, ip, &a.sin6_addr);
    return a;
}

TEST(Admission, EachAddressHoldsABoundedNumberOfConnections) {
    web_context ctx;
    ctx.connections_per_address = 3;
    web_sock remote{};
    remote.lsa.sin = address_of("10.200.0.1", 80);
    remote.rsa.sin = address_of("10.200.0.10", 40000);
    web_sock other = remote;
    other.rsa.sin = address_of("10.200.0.11", 40000);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(admit_client(&ctx, remote)) << i;
    EXPECT_FALSE(admit_client(&ctx, remote));
    EXPECT_TRUE(admit_client(&ctx, other));
    release_client(&ctx, remote);
    EXPECT_TRUE(admit_client(&ctx, remote));
    EXPECT_FALSE(admit_client(&ctx, remote));
    // The router's own programs are not counted; other loopback addresses are.
    web_sock loopback = remote, other_loopback = remote;
    loopback.rsa.sin = address_of("127.0.0.1", 40000);
    other_loopback.rsa.sin = address_of("127.0.0.2", 40000);
    for (int i = 0; i < 10; i++) EXPECT_TRUE(admit_client(&ctx, loopback));
    for (int i = 0; i < 3; i++) EXPECT_TRUE(admit_client(&ctx, other_loopback));
    EXPECT_FALSE(admit_client(&ctx, other_loopback));
    for (int i = 0; i < 3; i++) release_client(&ctx, other_loopback);
    // IPv6 peers likewise, each address on its own; ::1 is the router's own.
    web_sock ipv6 = remote, ipv6_other = remote, ipv6_loopback = remote;
    ipv6.rsa.sin6 = address6_of("2001:db8:10:1::a", 40000);
    ipv6_other.rsa.sin6 = address6_of("2001:db8:10:1::b", 40000);
    ipv6_loopback.rsa.sin6 = address6_of("::1", 40000);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(admit_client(&ctx, ipv6)) << i;
    EXPECT_FALSE(admit_client(&ctx, ipv6));
    EXPECT_TRUE(admit_client(&ctx, ipv6_other));
    for (int i = 0; i < 10; i++) EXPECT_TRUE(admit_client(&ctx, ipv6_loopback));
    for (int i = 0; i < 3; i++) release_client(&ctx, ipv6);
    release_client(&ctx, ipv6_other);
    for (int i = 0; i < 4; i++) release_client(&ctx, remote);
    release_client(&ctx, other);
    EXPECT_TRUE(ctx.open_connections.open.empty());
}

// A connection from a loopback address other than 127.0.0.1, which counts
// as a client of its own; the text may be part of a request. Reads time out
// after 10 s.
int send_from(const char *source, int port, const std::string &text, int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from = address_of(source, 0);
    bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from));
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in to = address_of("127.0.0.1", port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0) {
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    return fd;
}

// True once the server has closed the connection (or the read timed out:
// false then).
bool closed_by_server(int fd) {
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
    }
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool closed_already(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

template <typename Pred>
bool wait_until(Pred pred, int max_ms) {
    for (int i = 0; i < max_ms / 10 && !pred(); i++) std::this_thread::sleep_for(milliseconds(10));
    return pred();
}

// "/together": answers once as many requests are in the hook at the same
// time as the query asks for, or after 5 s alone. "/echo": the body it got.
std::mutex g_mutex;
std::condition_variable g_arrived;
int g_inside = 0;

void *bounds_hook(web_event event, web_connection *conn, const web_request_info *ri) {
    if (event != WEB_NEW_REQUEST) return declining_hook(event, conn, ri);
    std::string uri = ri->uri;
    if (uri == "/together") {
        int wanted = atoi(ri->query_string != nullptr ? ri->query_string : "1");
        std::unique_lock<std::mutex> lock(g_mutex);
        g_inside++;
        g_arrived.notify_all();
        bool met =
            g_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return g_inside >= wanted; });
        lock.unlock();
        web_printf(conn, "HTTP/1.1 200 OK\r\n\r\n%s", met ? "together" : "alone");
        return conn;
    }
    if (uri == "/echo") {
        std::string body;
        char buf[1024];
        int n;
        while ((n = web_read(conn, buf, sizeof(buf))) > 0) body.append(buf, static_cast<size_t>(n));
        web_printf(conn, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", body.size());
        web_write(conn, body.data(), body.size());
        return conn;
    }
    return nullptr;
}

TEST(Bounds, ASilentConnectionDoesNotTakeTheOnlyWorker) {
    TempDir root;
    root.write("a.txt", "A");
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "num_threads", "1"}));
    int silent = send_partial(server.port, "");
    EXPECT_EQ("A", body_of(curl(server.port, "URL/a.txt")));
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ("A", body_of(curl(server.port, "URL/a.txt")));
    // Once it speaks it is served like any other.
    std::string request = "GET /a.txt HTTP/1.1\r\n\r\n";
    send(silent, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[512];
    ssize_t n = recv(silent, buf, sizeof(buf), 0);
    close(silent);
    EXPECT_EQ("A", body_of(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)));
}

// One address opens a hundred connections and sends half a head on each:
// beyond its limit they are closed at once, the rest wait in the master, and
// the only worker goes on serving others meanwhile.
TEST(Bounds, HundredStalledHeadsFromOneAddressDoNotStopOthers) {
    TempDir root;
    root.write("a.txt", "A");
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "num_threads", "1"}));
    std::vector<int> stalled;
    for (int i = 0; i < 100; i++) {
        stalled.push_back(send_from("127.0.0.2", server.port, "GET /a.txt HTTP/1.1\r\nHost: sl"));
    }
    auto count_closed = [&] {
        int closed = 0;
        for (int fd : stalled) closed += closed_already(fd) ? 1 : 0;
        return closed;
    };
    EXPECT_TRUE(wait_until(
        [&] { return count_closed() == 100 - WEB_DEFAULT_CONNECTIONS_PER_ADDRESS; }, 5000))
        << count_closed();
    EXPECT_EQ("A", body_of(curl(server.port, "URL/a.txt")));
    // Another address is not affected by the first one's limit.
    int fd = send_from("127.0.0.3", server.port, "GET /a.txt HTTP/1.0\r\n\r\n");
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    close(fd);
    EXPECT_EQ("A", body_of(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)));
    for (int s : stalled) close(s);
}

// Stalled heads, small bodies that never come and large bodies that stop,
// from several addresses: after the deadline every one of them is closed
// and both workers answer together.
TEST(Bounds, AfterTheDeadlineEveryWorkerIsFreeAgain) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(
        start_server(&server, {"document_root", root.path(), "num_threads", "2"}, bounds_hook));
    server.ctx->request_timeout_ms = 1000;
    server.ctx->transfer_grace_ms = 1000;
    std::vector<int> stalled;
    for (const char *source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 6; i++) {
            stalled.push_back(send_from(source, server.port, "GET / HTTP/1.1\r\nHost: sl"));
            stalled.push_back(send_from(source, server.port,
                                        "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nab"));
        }
        // Each of these holds a worker for the grace.
        stalled.push_back(send_from(source, server.port,
                                    "POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\nab"));
    }
    for (int fd : stalled) {
        EXPECT_TRUE(closed_by_server(fd));
        close(fd);
    }
    std::string answers[2];
    std::thread first([&] { answers[0] = curl(server.port, "'URL/together?2'"); });
    answers[1] = curl(server.port, "'URL/together?2'");
    first.join();
    EXPECT_EQ("together", body_of(answers[0]));
    EXPECT_EQ("together", body_of(answers[1]));
}

// Small bodies must be complete by the request deadline; a large body may
// take its time as long as it keeps the minimum rate, and is answered with
// what came when it stops.
TEST(Bounds, BodiesWithinTheDeadlineOrAtTheMinimumRate) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(
        start_server(&server, {"document_root", root.path(), "num_threads", "1"}, bounds_hook));
    server.ctx->request_timeout_ms = 500;
    server.ctx->transfer_grace_ms = 500;
    int fd = send_partial(server.port, "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_TRUE(closed_by_server(fd)) << "a small body that stops is not answered";
    close(fd);

    // 40000 bytes in 20 pieces over about 2 s: slower than the grace allows
    // for the whole, faster than the minimum rate.
    std::string body;
    for (int i = 0; i < 40000; i++) body += static_cast<char>('a' + i % 26);
    fd = send_partial(server.port, "POST /echo HTTP/1.1\r\nContent-Length: 40000\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 2000) {
        std::this_thread::sleep_for(milliseconds(100));
        send(fd, body.data() + at, 2000, MSG_NOSIGNAL);
    }
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(body, body_of(answer));

    fd = send_partial(server.port, "POST /echo HTTP/1.1\r\nContent-Length: 40000\r\n\r\nabc");
    n = recv(fd, buf, sizeof(buf), 0);
    close(fd);
    EXPECT_EQ("3",
              header_of(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "Content-Length"));
}

std::string read_slowly(int fd, int chunk, int pause_ms) {
    std::string got;
    std::vector<char> buf(static_cast<size_t>(chunk));
    ssize_t n;
    while ((n = recv(fd, buf.data(), buf.size(), 0)) > 0) {
        got.append(buf.data(), static_cast<size_t>(n));
        std::this_thread::sleep_for(milliseconds(pause_ms));
    }
    return got;
}

// A large file reaches a client that reads slowly, for longer than any of
// the bounds, whole; a client that stops reading is dropped.
TEST(Bounds, ASlowReaderGetsTheWholeFileAStoppedOneIsDropped) {
    TempDir root;
    std::string content(12 << 20, '\0');
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>('a' + i % 23);
    root.write("big.bin", content);
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "num_threads", "1"}));
    // Long enough that a reader starved by a busy machine (sanitizers, other
    // suites beside it) is not taken for one that stopped: 1.5 s was not.
    server.ctx->io_timeout_ms = 4000;
    server.ctx->transfer_grace_ms = 300;

    int fd = send_from("127.0.0.2", server.port, "GET /big.bin HTTP/1.0\r\n\r\n", 32768);
    auto started = std::chrono::steady_clock::now();
    std::string got = read_slowly(fd, 65536, 10);
    close(fd);
    EXPECT_GT(std::chrono::steady_clock::now() - started, milliseconds(1000));
    EXPECT_EQ(content.size(), body_of(got).size());
    EXPECT_TRUE(body_of(got) == content);

    fd = send_from("127.0.0.2", server.port, "GET /big.bin HTTP/1.0\r\n\r\n", 32768);
    std::this_thread::sleep_for(milliseconds(9000));
    got = read_slowly(fd, 65536, 0);
    close(fd);
    EXPECT_LT(body_of(got).size(), content.size());
}

}  // namespace
