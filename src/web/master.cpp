// The master thread: accepts connections, holds each until its request has
// arrived (so that no worker waits for a slow client's head), and hands it
// to the workers through the socket queue.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>

#include "web/internal.h"

namespace {

constexpr int kAcceptsPerWakeUp = 16;

// Connections whose request is not complete yet, oldest first: all share
// one time-out, so the first one is always the next to expire.
struct held_connections {
    int epoll_fd = -1;
    std::list<web_sock> by_age;
    std::unordered_map<int, std::list<web_sock>::iterator> by_fd;
    std::vector<char> peek_buffer;
};

// The condition variables are signalled after the mutex is released, so
// that the woken thread does not go straight back to sleep on the mutex.
void produce_socket(web_context *ctx, const web_sock *sp) {
    {
        std::unique_lock<std::mutex> lock(ctx->mutex);
        while (ctx->stop_flag == 0 && ctx->sq_head - ctx->sq_tail >= WEB_QUEUE_SLOTS) {
            ctx->sq_empty.wait(lock);
        }
        if (ctx->sq_head - ctx->sq_tail < WEB_QUEUE_SLOTS) {
            ctx->queue[ctx->sq_head % WEB_QUEUE_SLOTS] = *sp;
            ctx->sq_head++;
        } else {
            release_client(ctx, *sp);
            close(sp->sock);  // stopping: nobody will take it
        }
    }
    ctx->sq_full.notify_one();
}

int peek_capacity(const web_context *ctx, bool is_ssl) {
    int request_size = atoi(opt(ctx, MAX_REQUEST_SIZE));
    if (request_size < 1) request_size = 1;
    // A TLS record carries at most 16 KiB after its 5-byte header.
    return is_ssl ? 16384 + 5 : request_size;
}

// Whether the request is in, still coming, or the client closed or failed
// before it was in.
enum class arrival { waiting, arrived, gone };
arrival look_at_request(web_context *ctx, held_connections *held, const web_sock &so) {
    int capacity = peek_capacity(ctx, so.is_ssl);
    if (held->peek_buffer.size() < static_cast<size_t>(capacity))
        held->peek_buffer.resize(capacity);
    ssize_t n = recv(so.sock, held->peek_buffer.data(), static_cast<size_t>(capacity),
                     MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        return arrival::gone;
    }
    if (n < 0) return arrival::waiting;
    return request_has_arrived(held->peek_buffer.data(), static_cast<int>(n), capacity, so.is_ssl)
               ? arrival::arrived
               : arrival::waiting;
}

void drop(web_context *ctx, const web_sock &so) {
    release_client(ctx, so);
    close(so.sock);
}

// Forgets a held connection; the caller drops it or hands it on.
web_sock unhold(held_connections *held, std::list<web_sock>::iterator it) {
    web_sock so = *it;
    epoll_ctl(held->epoll_fd, EPOLL_CTL_DEL, so.sock, nullptr);
    held->by_fd.erase(so.sock);
    held->by_age.erase(it);
    return so;
}

void hold(web_context *ctx, held_connections *held, const web_sock &so) {
    if (held->by_age.size() >= WEB_MAX_HELD_CONNECTIONS) {
        drop(ctx, unhold(held, held->by_age.begin()));
    }
    // Edge-triggered: a peek leaves the bytes in place, so only new bytes
    // should wake the master.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = so.sock;
    if (epoll_ctl(held->epoll_fd, EPOLL_CTL_ADD, so.sock, &ev) != 0) {
        drop(ctx, so);
        return;
    }
    held->by_age.push_back(so);
    held->by_fd[so.sock] = std::prev(held->by_age.end());
}

// Takes one connection from a listener; false when there was none to take.
bool accept_new_connection(web_context *ctx, held_connections *held, const web_sock *listener) {
    web_sock accepted{};
    accepted.lsa = listener->lsa;
    socklen_t len = sizeof(accepted.rsa);
    accepted.sock = accept4(listener->sock, &accepted.rsa.sa, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted.sock == -1) {
        // Out of descriptors: the oldest unfinished request makes room, or
        // the master waits a moment for a worker to close one instead of
        // spinning on the listener.
        if (errno == EMFILE || errno == ENFILE) {
            if (!held->by_age.empty()) {
                drop(ctx, unhold(held, held->by_age.begin()));
            } else {
                usleep(10000);
            }
        }
        return false;
    }
    if (!acl_allows(ctx, accepted.rsa)) {
        web_connection log_conn = fake_connection(ctx);
        web_log_error(&log_conn, "%s: %s is not allowed to connect", "accept_new_connection",
                      address_text(accepted.rsa).c_str());
        close(accepted.sock);
        return true;
    }
    if (!admit_client(ctx, accepted)) {
        close(accepted.sock);
        return true;
    }
    accepted.is_ssl = listener->is_ssl;
    accepted.accepted_ms = monotonic_ms();
    switch (look_at_request(ctx, held, accepted)) {
        case arrival::arrived:
            produce_socket(ctx, &accepted);
            break;
        case arrival::waiting:
            hold(ctx, held, accepted);
            break;
        case arrival::gone:
            drop(ctx, accepted);
            break;
    }
    return true;
}

void on_held_event(web_context *ctx, held_connections *held, const epoll_event &event) {
    auto found = held->by_fd.find(event.data.fd);
    if (found == held->by_fd.end()) return;
    arrival state = look_at_request(ctx, held, *found->second);
    // A client that has finished sending gets its answer now: a worker sees
    // the end of its data at once.
    bool finished = (event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if (state == arrival::arrived || (state == arrival::waiting && finished)) {
        web_sock so = unhold(held, found->second);
        produce_socket(ctx, &so);
    } else if (state == arrival::gone) {
        drop(ctx, unhold(held, found->second));
    }
}

// Closes, unanswered, every held connection whose time is up; returns the
// milliseconds until the next one's (at most max_ms).
int expire_held(web_context *ctx, held_connections *held, int max_ms) {
    int64_t timeout = ctx->request_timeout_ms;
    int64_t now = monotonic_ms();
    while (!held->by_age.empty() && held->by_age.front().accepted_ms + timeout <= now) {
        drop(ctx, unhold(held, held->by_age.begin()));
    }
    if (held->by_age.empty()) return max_ms;
    return static_cast<int>(
        std::min<int64_t>(max_ms, held->by_age.front().accepted_ms + timeout - now));
}

}  // namespace

void *master_thread(void *param) {
    auto *ctx = static_cast<web_context *>(param);
    held_connections held;
    held.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    for (const web_sock &listener : ctx->listening_sockets) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener.sock;
        epoll_ctl(held.epoll_fd, EPOLL_CTL_ADD, listener.sock, &ev);
    }
    epoll_event events[64];
    while (ctx->stop_flag == 0) {
        // Wakes at least every 200 ms to notice a stop request.
        int wait_ms = expire_held(ctx, &held, 200);
        int n = epoll_wait(held.epoll_fd, events, 64, wait_ms);
        for (int i = 0; i < n && ctx->stop_flag == 0; i++) {
            auto listener =
                std::find_if(ctx->listening_sockets.begin(), ctx->listening_sockets.end(),
                             [&](const web_sock &l) { return l.sock == events[i].data.fd; });
            if (listener != ctx->listening_sockets.end()) {
                // Several per wake-up: under load that saves a wait for each.
                for (int k = 0; k < kAcceptsPerWakeUp && ctx->stop_flag == 0 &&
                                accept_new_connection(ctx, &held, &*listener);
                     k++) {
                }
            } else {
                on_held_event(ctx, &held, events[i]);
            }
        }
    }
    while (!held.by_age.empty()) drop(ctx, unhold(&held, held.by_age.begin()));
    close(held.epoll_fd);
    close_all_listening_sockets(ctx);
    {
        std::unique_lock<std::mutex> lock(ctx->mutex);
        ctx->sq_full.notify_all();
        while (ctx->num_threads > 0) ctx->cond.wait(lock);
        // Sockets still queued when the workers left are closed unanswered.
        while (ctx->sq_tail < ctx->sq_head) {
            close(ctx->queue[ctx->sq_tail++ % WEB_QUEUE_SLOTS].sock);
        }
    }
    ctx->stop_flag = 2;
    return nullptr;
}
