// What the master thread decides before a connection reaches a worker:
// whether its address may open another one, and whether its request is in.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "web/internal.h"

namespace {

// The router's own programs connect from the loopback address.
bool is_local_client(const web_sock &so) {
    if (so.rsa.sa.sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&so.rsa.sin6.sin6_addr);
    return so.rsa.sin.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

bool header_name_is(const char *line, size_t len, const char *name) {
    size_t n = strlen(name);
    return len > n && line[n] == ':' && lowercase_nequal(line, name, n);
}

// The body length a complete head announces: -1 for none, -2 when a worker
// must look at the head itself (an Expect header, a length that is not a
// plain number or given twice).
long long announced_body_length(const char *head, int head_len) {
    const char *end = head + head_len;
    const char *line = static_cast<const char *>(memchr(head, '\n', static_cast<size_t>(head_len)));
    long long length = -1;
    while (line != nullptr && ++line < end) {
        const char *eol =
            static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        size_t len = static_cast<size_t>((eol != nullptr ? eol : end) - line);
        if (header_name_is(line, len, "Expect")) return -2;
        if (header_name_is(line, len, "Content-Length")) {
            if (length != -1) return -2;
            const char *p = line + strlen("Content-Length:");
            const char *stop = line + len;
            while (p < stop && *p == ' ') p++;
            if (p == stop || !isdigit(static_cast<unsigned char>(*p))) return -2;
            length = 0;
            for (; p < stop && isdigit(static_cast<unsigned char>(*p)); p++) {
                if (length > 1000000000LL) return -2;
                length = length * 10 + (*p - '0');
            }
            while (p < stop && (*p == ' ' || *p == '\r')) p++;
            if (p != stop) return -2;
        }
        line = eol;
    }
    return length;
}

// A TLS client speaks first with one handshake record: type 22, version,
// a 16-bit length.
bool tls_hello_has_arrived(const unsigned char *data, int len, int capacity) {
    if (len >= capacity) return true;
    if (len >= 1 && data[0] != 22) return true;  // not TLS: the handshake fails at once
    if (len < 5) return false;
    int record_len = data[3] << 8 | data[4];
    return len >= 5 + record_len;
}

}  // namespace

bool request_has_arrived(const char *data, int len, int capacity, bool is_ssl) {
    if (is_ssl)
        return tls_hello_has_arrived(reinterpret_cast<const unsigned char *>(data), len, capacity);
    int head_len = get_request_len(data, len);
    if (head_len < 0) return true;
    if (head_len == 0) return len >= capacity;
    long long body_len = announced_body_length(data, head_len);
    if (body_len < 0) return true;
    // A body larger than the buffer is read by the worker, at its minimum rate.
    if (head_len + body_len > capacity) return true;
    return len >= head_len + body_len;
}

bool admit_client(web_context *ctx, const web_sock &so) {
    if (is_local_client(so)) return true;
    std::lock_guard<std::mutex> lock(ctx->open_connections.mutex);
    int &open = ctx->open_connections.open[address_key(so.rsa)];
    if (open >= ctx->connections_per_address) return false;
    open++;
    return true;
}

void release_client(web_context *ctx, const web_sock &so) {
    if (is_local_client(so)) return;
    std::lock_guard<std::mutex> lock(ctx->open_connections.mutex);
    auto it = ctx->open_connections.open.find(address_key(so.rsa));
    if (it == ctx->open_connections.open.end()) return;
    if (--it->second <= 0) ctx->open_connections.open.erase(it);
}
