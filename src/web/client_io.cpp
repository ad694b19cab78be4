// Reading from and writing to a client without ever waiting on it for long:
// accepted sockets are non-blocking, and each wait is one poll whose length
// the connection's deadline or budget decides.
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "web/internal.h"

namespace {

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

// Maps a failed TLS call to the poll event to wait for. 0 means the connection is closed or
// failed, and the thread's OpenSSL error queue is cleared so that stale errors do not affect later
// calls.
short tls_wants(SSL *ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return POLLIN;
        case SSL_ERROR_WANT_WRITE:
            return POLLOUT;
        default:
            ERR_clear_error();
            return 0;
    }
}

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 5 s and 250000000 ns give 5250 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// While the request head is read, head_deadline_ms bounds the wait. Otherwise the budget allows
// transfer_grace_ms plus the time the bytes moved so far would take at min_rate, minus time
// already waited. With grace 10000, 50000 bytes and min_rate 1000, allowed is 60000; after 58000
// ms waited, the limit is 2000. io_timeout_ms caps both cases, and EINTR counts as ready so the
// caller retries.
bool wait_for_client(web_connection *conn, short events, web_io_budget *budget, int min_rate) {
    if (conn->ctx == nullptr) return false;
    int64_t now = monotonic_ms();
    int64_t limit = conn->ctx->io_timeout_ms;
    if (conn->head_deadline_ms != 0) {
        limit = std::min(limit, conn->head_deadline_ms - now);
    } else {
        int64_t allowed = conn->ctx->transfer_grace_ms + budget->bytes * 1000 / min_rate;
        limit = std::min(limit, allowed - budget->waited_ms);
    }
    if (limit <= 0) return false;
    pollfd p{conn->client.sock, events, 0};
    int ready = poll(&p, 1, static_cast<int>(limit));
    budget->waited_ms += monotonic_ms() - now;
    return ready > 0 || (ready < 0 && errno == EINTR);
}

// Returns bytes read, 0 when the peer closed, or -1 on error or when waiting is no longer allowed.
int pull(web_connection *conn, char *buf, int len) {
    for (;;) {
        short wanted = POLLIN;
        if (conn->ssl != nullptr) {
            int n = SSL_read(conn->ssl, buf, len);
            if (n > 0) {
                conn->received.bytes += n;
                return n;
            }
            wanted = tls_wants(conn->ssl, n);
            if (wanted == 0) return n == 0 ? 0 : -1;
        } else {
            ssize_t n = recv(conn->client.sock, buf, static_cast<size_t>(len), MSG_DONTWAIT);
            if (n >= 0) {
                conn->received.bytes += n;
                return static_cast<int>(n);
            }
            if (errno == EINTR) continue;
            if (!would_block()) return -1;
        }
        if (!wait_for_client(conn, wanted, &conn->received, WEB_MIN_RECEIVE_RATE)) return -1;
    }
}

// Returns how much was sent, which is less than len when the client fails or the wait budget runs
// out. Chunks stay within INT_MAX because SSL_write takes an int.
int64_t push(web_connection *conn, const char *buf, int64_t len, int send_flags) {
    int64_t sent = 0;
    while (sent < len) {
        int chunk = len - sent > INT_MAX ? INT_MAX : static_cast<int>(len - sent);
        short wanted = POLLOUT;
        if (conn->ssl != nullptr) {
            int n = SSL_write(conn->ssl, buf + sent, chunk);
            if (n > 0) {
                sent += n;
                conn->sent.bytes += n;
                continue;
            }
            wanted = tls_wants(conn->ssl, n);
            if (wanted == 0) break;
        } else {
            ssize_t n = send(conn->client.sock, buf + sent, static_cast<size_t>(chunk),
                             MSG_NOSIGNAL | MSG_DONTWAIT | send_flags);
            if (n > 0) {
                sent += n;
                conn->sent.bytes += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A send of 0 bytes for a non-empty chunk ends the loop.
            if (n == 0 || !would_block()) break;
        }
        if (!wait_for_client(conn, wanted, &conn->sent, WEB_MIN_SEND_RATE)) break;
    }
    return sent;
}
