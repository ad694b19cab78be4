// Start-up, listening sockets, the worker side of the socket queue and the
// worker pool.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "web/internal.h"

void close_all_listening_sockets(web_context *ctx) {
    for (const web_sock &listener : ctx->listening_sockets) close(listener.sock);
    ctx->listening_sockets.clear();
}

namespace {

int start_thread(web_context *ctx, void *(*func)(void *), void *param) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread_id;
    int result = pthread_create(&thread_id, &attr, func, param);
    pthread_attr_destroy(&attr);
    if (result != 0) {
        web_connection conn = fake_connection(ctx);
        web_log_error(&conn, "%s: %s", "start_thread", strerror(result));
    }
    return result;
}

// Every client speaks first (an HTTP request, a TLS hello), so a connection
// is reported ready to accept once its first bytes have arrived: a client
// that connects and stays silent costs the master nothing until about the
// request time-out. A kernel without the option accepts at once.
void defer_accept_until_data(int sock, int timeout_ms) {
    int seconds = timeout_ms / 1000;
    setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof(seconds));
}

// "[a:b::c]:port[s]": an IPv6 listener; 0 when the entry is not of that form.
int parse_ipv6_port_entry(const std::string &entry, web_sock *so) {
    const size_t close = entry.find(']');
    int port, len = 0;
    if (entry[0] != '[' || close == std::string::npos ||
        sscanf(entry.c_str() + close + 1, ":%d%n", &port, &len) != 1) {
        return 0;
    }
    const std::string rest = entry.substr(close + 1 + static_cast<size_t>(len));
    if (port < 0 || port > 65535 || !(rest.empty() || rest == "s") ||
        inet_pton(AF_INET6, entry.substr(1, close - 1).c_str(), &so->lsa.sin6.sin6_addr) != 1) {
        return 0;
    }
    so->lsa.sin6.sin6_family = AF_INET6;
    so->lsa.sin6.sin6_port = htons(static_cast<uint16_t>(port));
    so->is_ssl = rest == "s";
    return 1;
}

// One listening socket for "[a.b.c.d:]port[s]" or "[IPv6]:port[s]"; 0 on failure.
int parse_port_entry(const web_vec &vec, web_sock *so) {
    std::string entry(vec.ptr, vec.len);
    int a, b, c, d, port, len = 0;
    memset(so, 0, sizeof(*so));
    if (entry.compare(0, 1, "[") == 0) return parse_ipv6_port_entry(entry, so);
    so->lsa.sin.sin_family = AF_INET;
    if (sscanf(entry.c_str(), "%d.%d.%d.%d:%d%n", &a, &b, &c, &d, &port, &len) == 5) {
        so->lsa.sin.sin_addr.s_addr =
            htonl(static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
                  static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d));
    } else if (sscanf(entry.c_str(), "%d%n", &port, &len) != 1 || len <= 0 ||
               len > static_cast<int>(vec.len) ||
               (entry[len] != '\0' && entry[len] != ',' && entry[len] != 's')) {
        return 0;
    } else {
        so->lsa.sin.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (len > static_cast<int>(vec.len)) return 0;
    so->is_ssl = entry[len] == 's';
    so->lsa.sin.sin_port = htons(static_cast<uint16_t>(port));
    return 1;
}

// A socket for the listener's family. An IPv6 socket takes IPv6 peers
// alone, so that an IPv4 peer always arrives on the IPv4 socket with its
// dotted address.
int listening_socket(const web_sock &so) {
    const int family = so.lsa.sa.sa_family;
    const int sock = socket(family, SOCK_STREAM, IPPROTO_TCP);
    int on = 1;
    if (sock != -1 && family == AF_INET6 &&
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

socklen_t address_size(const web_address &address) {
    return address.sa.sa_family == AF_INET6 ? sizeof(address.sin6) : sizeof(address.sin);
}

int set_ports_option(web_context *ctx) {
    web_connection log_conn = fake_connection(ctx);
    const char *list = opt(ctx, LISTENING_PORTS);
    web_vec vec;
    int success = 1;
    while (success && (list = next_option(list, &vec, nullptr)) != nullptr) {
        web_sock so;
        if (!parse_port_entry(vec, &so)) {
            web_log_error(&log_conn, "%s: %.*s: invalid port spec. Expecting list of: %s",
                          "set_ports_option", static_cast<int>(vec.len), vec.ptr,
                          "[IP_ADDRESS:]PORT[s|p]");
            success = 0;
        } else if (so.is_ssl && ctx->ssl_ctx == nullptr) {
            web_log_error(&log_conn, "Cannot add SSL socket, is -ssl_certificate option set?");
            success = 0;
        } else {
            int on = 1;
            so.sock = listening_socket(so);
            if (so.sock == -1 && errno == EAFNOSUPPORT) {
                // A router without IPv6 serves its IPv4 listeners all the same.
                web_log_error(&log_conn, "%s: %.*s left out: no such address family here",
                              "set_ports_option", static_cast<int>(vec.len), vec.ptr);
            } else if (so.sock == -1 ||
                       setsockopt(so.sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
                       setsockopt(so.sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
                       bind(so.sock, &so.lsa.sa, address_size(so.lsa)) != 0 ||
                       listen(so.sock, 100) != 0) {
                int error = errno;
                if (so.sock != -1) close(so.sock);
                web_log_error(&log_conn, "%s: cannot bind to %.*s: %s", "set_ports_option",
                              static_cast<int>(vec.len), vec.ptr, strerror(error));
                success = 0;
            } else {
                // Port 0 asks the kernel for a free port; record the one it gave.
                socklen_t len = sizeof(so.lsa);
                getsockname(so.sock, &so.lsa.sa, &len);
                fcntl(so.sock, F_SETFD, FD_CLOEXEC);
                fcntl(so.sock, F_SETFL, fcntl(so.sock, F_GETFL) | O_NONBLOCK);  // accepts in a row
                defer_accept_until_data(so.sock, ctx->request_timeout_ms);
                ctx->listening_sockets.push_back(so);
            }
        }
    }
    if (!success) close_all_listening_sockets(ctx);
    return success;
}

int set_uid_option(web_context *ctx) {
    const char *uid = opt(ctx, RUN_AS_USER);
    if (uid == nullptr) return 1;
    web_connection log_conn = fake_connection(ctx);
    struct passwd *pw = getpwnam(uid);
    if (pw == nullptr) {
        web_log_error(&log_conn, "%s: unknown user [%s]", "set_uid_option", uid);
        return 0;
    }
    if (setgid(pw->pw_gid) == -1) {
        web_log_error(&log_conn, "%s: setgid(%s): %s", "set_uid_option", uid, strerror(errno));
        return 0;
    }
    if (setuid(pw->pw_uid) == -1) {
        web_log_error(&log_conn, "%s: setuid(%s): %s", "set_uid_option", uid, strerror(errno));
        return 0;
    }
    return 1;
}

int consume_socket(web_context *ctx, web_sock *sp) {
    {
        std::unique_lock<std::mutex> lock(ctx->mutex);
        while (ctx->sq_head == ctx->sq_tail && ctx->stop_flag == 0) ctx->sq_full.wait(lock);
        if (ctx->sq_head > ctx->sq_tail) {
            *sp = ctx->queue[ctx->sq_tail % WEB_QUEUE_SLOTS];
            ctx->sq_tail++;
            while (ctx->sq_tail > WEB_QUEUE_SLOTS) {
                ctx->sq_tail -= WEB_QUEUE_SLOTS;
                ctx->sq_head -= WEB_QUEUE_SLOTS;
            }
        }
    }
    ctx->sq_empty.notify_one();
    return ctx->stop_flag == 0;
}

// The answer is complete: the FIN follows it, and what the client sent
// that nobody read is taken first so that the close does not reset the
// connection. The drain takes only what is already there, and at most
// this much, so a client that keeps sending cannot hold the worker; the
// close does not wait for the client either (no linger).
constexpr int kMaxDrainedChunks = 64;

void close_socket_gracefully(int sock) {
    shutdown(sock, SHUT_WR);
    char buf[1024];
    for (int i = 0; i < kMaxDrainedChunks && recv(sock, buf, sizeof(buf), MSG_DONTWAIT) > 0; i++) {
    }
    close(sock);
}

void worker_exit(web_context *ctx) {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (ctx->num_threads > 0) ctx->num_threads--;
    ctx->cond.notify_all();
}

void *worker_thread(void *param) {
    auto *ctx = static_cast<web_context *>(param);
    auto conn = std::make_unique<web_connection>();
    int size = atoi(opt(ctx, MAX_REQUEST_SIZE));
    if (size <= 0) size = 1;
    conn->storage.assign(static_cast<size_t>(size), '\0');
    conn->buf = conn->storage.data();
    conn->buf_size = size;
    conn->output.resize(WEB_OUTPUT_BUFFER_SIZE);
    conn->ctx = ctx;

    while (consume_socket(ctx, &conn->client)) {
        conn->birth_time = time(nullptr);
        conn->taken_ms = monotonic_ms();
        conn->data_len = 0;
        const web_address &remote = conn->client.rsa;
        conn->request_info.remote_port = address_port(remote);
        conn->request_info.local_port = address_port(conn->client.lsa);
        conn->request_info.remote_ip =
            remote.sa.sa_family == AF_INET ? ntohl(remote.sin.sin_addr.s_addr) : 0;
        snprintf(conn->request_info.remote_address, sizeof(conn->request_info.remote_address), "%s",
                 address_text(remote).c_str());
        conn->request_info.is_ssl = conn->client.is_ssl;

        if (!conn->client.is_ssl || ssl_accept_connection(conn.get())) {
            process_new_connection(conn.get());
            flush_output(conn.get(), true);
        }
        conn->output_len = 0;
        if (conn->ssl != nullptr) {
            SSL_free(conn->ssl);
            conn->ssl = nullptr;
        }
        if (conn->client.sock != -1) {
            close_socket_gracefully(conn->client.sock);
            release_client(ctx, conn->client);
            conn->client.sock = -1;
        }
    }
    conn.reset();
    worker_exit(ctx);
    return nullptr;
}

int store_options(web_context *ctx, const char **options) {
    web_connection log_conn = fake_connection(ctx);
    for (int i = 0; options != nullptr && options[i] != nullptr; i += 2) {
        const char *name = options[i];
        const char *value = options[i + 1];
        int index = web_option_index_of(name);
        if (index == -1) {
            web_log_error(&log_conn, "Invalid option: %s", name);
            return 0;
        }
        if (value == nullptr) {
            web_log_error(&log_conn, "%s: option value cannot be NULL", name);
            return 0;
        }
        if (ctx->config_set[index]) web_log_error(&log_conn, "%s: duplicate option", name);
        ctx->config[index] = value;
        ctx->config_set[index] = true;
    }
    for (int i = 0; i < NUM_OPTIONS; i++) {
        if (!ctx->config_set[i] && web_option_table[i].default_value != nullptr) {
            ctx->config[i] = web_option_table[i].default_value;
            ctx->config_set[i] = true;
        }
    }
    return 1;
}

}  // namespace

web_context::~web_context() {
    close_all_listening_sockets(this);
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
}

web_context *web_start(web_callback_t user_callback, void *user_data, const char **options) {
    auto ctx = std::make_unique<web_context>();
    ctx->user_callback = user_callback;
    ctx->user_data = user_data;
    if (!store_options(ctx.get(), options)) return nullptr;
    struct stat st;
    const char *global_file = opt(ctx.get(), GLOBAL_PASSWORDS_FILE);
    if (global_file != nullptr && stat(global_file, &st) != 0) return nullptr;
    if (!set_ssl_option(ctx.get()) || !set_ports_option(ctx.get()) || !set_uid_option(ctx.get()) ||
        check_acl(ctx.get(), 0) == -1) {
        return nullptr;
    }
    // SIGCHLD keeps its disposition: ignoring it process-wide would make every
    // other wait for a child's status in the process fail. CGI children are
    // reaped where they are killed.
    signal(SIGPIPE, SIG_IGN);

    if (start_thread(ctx.get(), master_thread, ctx.get()) != 0) return nullptr;
    int workers = atoi(opt(ctx.get(), NUM_THREADS));
    for (int i = 0; i < workers; i++) {
        // Counted first so that a fast-exiting worker never sees a zero count.
        {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            ctx->num_threads++;
        }
        int error = start_thread(ctx.get(), worker_thread, ctx.get());
        if (error != 0) {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            ctx->num_threads--;
            web_connection log_conn = fake_connection(ctx.get());
            web_log_error(&log_conn, "Cannot start worker thread: %d", error);
        }
    }
    return ctx.release();
}

void web_stop(web_context *ctx) {
    ctx->stop_flag = 1;
    while (ctx->stop_flag != 2) usleep(1000);
    delete ctx;
}
