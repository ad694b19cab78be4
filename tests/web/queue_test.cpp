// The 20-slot queue between the master thread and busy workers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "web_fixture.h"

namespace {

// The test and the hook share this gate: g_blocked counts requests held inside the hook and g_open
// releases them, both read and written under g_gate_mutex.
std::mutex g_gate_mutex;
std::condition_variable g_gate;
bool g_open = false;
int g_blocked = 0;

// Every new request waits here until g_open is set, or at most 20 seconds, and then answers
// "served"; returning conn marks it as handled, and other events go to declining_hook.
void *gated_hook(web_event event, web_connection *conn, const web_request_info *ri) {
    if (event != WEB_NEW_REQUEST) return declining_hook(event, conn, ri);
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    g_blocked++;
    g_gate.wait_for(lock, std::chrono::seconds(20), [] { return g_open; });
    web_printf(conn, "HTTP/1.1 200 OK\r\n\r\nserved");
    return conn;
}

// sq_head minus sq_tail, read under the context mutex, is the number of accepted sockets waiting
// for a worker.
int queue_fill(web_context *ctx) {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    return ctx->sq_head - ctx->sq_tail;
}

// Polls up to 500 times at 10 ms, about five seconds, then reports the last check, so a timeout
// gives false instead of hanging.
template <typename Pred>
bool wait_until(Pred pred) {
    for (int i = 0; i < 500 && !pred(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST(Queue, TwentyOneClientsWaitForOneBusyWorker) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(
        start_server(&server, {"document_root", root.path(), "num_threads", "1"}, gated_hook));
    std::vector<std::string> answers(22);
    std::vector<std::thread> clients;
    // The first client takes the only worker and is held in the hook; the test waits for that so
    // no later socket can be picked up by a worker.
    clients.emplace_back([&] { answers[0] = raw_request(server.port, "GET / HTTP/1.1\r\n\r\n"); });
    ASSERT_TRUE(wait_until([] {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        return g_blocked == 1;
    }));
    for (int i = 1; i <= 21; i++) {
        clients.emplace_back([&, i] {
            answers[static_cast<size_t>(i)] = raw_request(server.port, "GET / HTTP/1.1\r\n\r\n");
        });
    }
    // Twenty sockets queue up; the master holds the twenty-first.
    EXPECT_TRUE(wait_until([&] { return queue_fill(server.ctx) == WEB_QUEUE_SLOTS; }));
    // The pause shows that the fill stays at WEB_QUEUE_SLOTS: the queue neither grows past its
    // slots nor loses a socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(WEB_QUEUE_SLOTS, queue_fill(server.ctx));
    {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        // Only one request reached the hook, so every other client was still in the queue or with
        // the master.
        EXPECT_EQ(1, g_blocked);
        g_open = true;
    }
    g_gate.notify_all();
    for (auto &t : clients) t.join();
    for (const auto &a : answers) EXPECT_EQ("served", body_of(a));
    // Once all 22 clients have their answer, the queue is empty again.
    EXPECT_EQ(0, queue_fill(server.ctx));
}

}  // namespace
