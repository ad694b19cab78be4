// Reading and parsing one request, the per-connection loop and the
// read/write operations of the hook.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "web/internal.h"

namespace {

// A Content-Length value: digits only, blanks around them allowed.
bool parse_content_length(const char *text, int64_t *out) {
    // Leading blanks are skipped and at least one digit must follow, so an empty or all-blank
    // value is refused rather than read as zero.
    text += strspn(text, " \t");
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    int64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); text++) {
        int digit = *text - '0';
        // The overflow test runs before multiplying: value * 10 + digit passes INT64_MAX exactly
        // when value exceeds (INT64_MAX - digit) / 10, so a twenty-digit length is refused instead
        // of wrapping.
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Only blanks may follow the digits: for "1 2", the blank is skipped, then '2' is found where
    // '\0' must be, so it fails.
    if (text[strspn(text, " \t")] != '\0') return false;
    *out = value;
    return true;
}

// The body is framed by one Content-Length or absent. Anything a peer in
// front of the server could read differently (chunked or other transfer
// codings, conflicting or malformed lengths) is refused.
bool read_body_framing(web_connection *conn) {
    const web_request_info &ri = conn->request_info;
    // -1 stands for no Content-Length, and web_read returns 0 at once for it; any header parsed
    // below overwrites it.
    conn->content_len = -1;
    for (int i = 0; i < ri.num_headers; i++) {
        const char *name = ri.http_headers[i].name;
        // Refused on the name alone, whatever the value, so Content-Length is the only framing
        // that can reach a handler.
        if (lowercase_equal(name, "Transfer-Encoding")) return false;
        if (!lowercase_equal(name, "Content-Length")) continue;
        int64_t len;
        if (!parse_content_length(ri.http_headers[i].value, &len)) return false;
        // Repeated Content-Length headers pass only when they agree: 5 and 5 is accepted, 5 and 6
        // is refused.
        if (conn->content_len != -1 && conn->content_len != len) return false;
        conn->content_len = len;
    }
    return true;
}

// Clears what one request leaves behind so each pass of the connection loop starts alike; buf and
// data_len are kept because they may already hold the next pipelined request.
void reset_per_request_attributes(web_connection *conn) {
    web_request_info &ri = conn->request_info;
    ri.remote_user = nullptr;
    ri.request_method = nullptr;
    ri.uri = nullptr;
    ri.http_version = nullptr;
    ri.query_string = nullptr;
    ri.log_text = nullptr;
    ri.num_headers = 0;
    ri.status_code = -1;
    conn->path_info = nullptr;
    conn->num_bytes_sent = 0;
    conn->consumed_content = 0;
    conn->content_len = -1;
    conn->request_len = 0;
    conn->must_close = 0;
    conn->received = {};
    conn->sent = {};
}

// Removes the head and the part of the body already in buf, and moves what follows to offset 0.
// With data_len 300, request_len 200 and content_len 50: 100 bytes are buffered, body_len is 50,
// cut is 250, and 50 bytes move to the start.
void discard_current_request_from_buffer(web_connection *conn) {
    int buffered_len = conn->data_len - conn->request_len;
    if (buffered_len < 0) buffered_len = 0;
    int body_len = 0;
    // Only body bytes present in buf can be cut: with content_len 500 and 100 bytes buffered, 100
    // are removed.
    if (conn->content_len > 0) {
        body_len =
            conn->content_len < buffered_len ? static_cast<int>(conn->content_len) : buffered_len;
    }
    int cut = conn->request_len + body_len;
    if (cut > conn->data_len) cut = conn->data_len;
    conn->data_len -= cut;
    memmove(conn->buf, conn->buf + cut, static_cast<size_t>(conn->data_len));
}

}  // namespace

// Sends the whole output buffer in one push. It returns true when nothing is buffered or every
// byte went out. With before_close set, the push gets MSG_MORE, otherwise no flags.
bool flush_output(web_connection *conn, bool before_close) {
    if (conn->output_len == 0) return true;
    int64_t len = static_cast<int64_t>(conn->output_len);
    // Emptied before the push, so a failed send is not retried with the same bytes later.
    conn->output_len = 0;
    return push(conn, conn->output.data(), len, before_close ? MSG_MORE : 0) == len;
}

// Fills the free tail of buf until a whole head is found, buf is full, or pull returns 0 or less.
// The result is the head length, 0 when no head is complete, or -1 from get_request_len.
int read_request(web_connection *conn) {
    int request_len = 0, n = 1;
    while (conn->data_len < conn->buf_size && request_len == 0 && n > 0) {
        n = pull(conn, conn->buf + conn->data_len, conn->buf_size - conn->data_len);
        if (n > 0) {
            conn->data_len += n;
            request_len = get_request_len(conn->buf, conn->data_len);
        }
    }
    return request_len;
}

// Unless server keep-alive is "yes" and must_close is clear, only an explicit "Connection:
// keep-alive" says yes. Otherwise an explicit header decides, and without one HTTP/1.1 stays open
// while 1.0 closes.
int should_keep_alive(const web_connection *conn) {
    const char *header = web_get_header(conn, "Connection");
    const char *enabled = opt(conn->ctx, ENABLE_KEEP_ALIVE);
    if (conn->must_close || enabled == nullptr || !lowercase_equal(enabled, "yes")) {
        return header != nullptr && lowercase_equal(header, "keep-alive");
    }
    if (header != nullptr) return lowercase_equal(header, "keep-alive");
    const char *version = conn->request_info.http_version;
    // http_version has already lost its "HTTP/" prefix in parse_http_request, hence the bare
    // "1.1".
    return version != nullptr && strcmp(version, "1.1") == 0;
}

const char *suggest_connection_header(const web_connection *conn) {
    return should_keep_alive(conn) ? "keep-alive" : "close";
}

// Serves requests on one connection: each pass reads a head, then answers it or sends an error,
// and the loop repeats only while keep_alive holds. The socket is not closed here.
void process_new_connection(web_connection *conn) {
    web_request_info &ri = conn->request_info;
    // The first head counts from the worker taking the connection (a plain
    // one is in by then), a later one from the end of the request before it.
    int64_t head_start = conn->taken_ms;
    int keep_alive;
    do {
        reset_per_request_attributes(conn);
        conn->head_deadline_ms = head_start + conn->ctx->request_timeout_ms;
        // Bytes kept from the previous request may already hold a whole head, so buf is checked
        // before reading more.
        conn->request_len = get_request_len(conn->buf, conn->data_len);
        if (conn->request_len == 0) conn->request_len = read_request(conn);
        // The deadline applies only while the head is being read; body reads and the handler run
        // without it.
        conn->head_deadline_ms = 0;
        conn->received = {};
        // A full buffer with no blank line means the head is larger than buf_size; the 413 ends
        // the connection.
        if (conn->request_len == 0 && conn->data_len == conn->buf_size) {
            send_http_error(conn, 413, "Request Too Large", "%s", "");
            return;
        }
        // 0 is a close or time-out before a whole head, and -1 is a control byte in the head; both
        // end the connection without an answer.
        if (conn->request_len <= 0) return;

        // Overwrites the head's final '\n' with NUL so the parser's string functions stop at the
        // head and never run into the body.
        conn->buf[conn->request_len - 1] = '\0';
        bool served = false;
        if (!parse_http_request(conn->buf, &ri) || (ri.uri[0] != '/' && strcmp(ri.uri, "*") != 0) ||
            !read_body_framing(conn)) {
            send_http_error(conn, 400, "Bad Request", "Cannot parse HTTP request: [%.*s]",
                            conn->data_len, conn->buf);
        } else if (strcmp(ri.http_version, "1.0") != 0 && strcmp(ri.http_version, "1.1") != 0) {
            send_http_error(conn, 505, "HTTP version not supported", "%s", "");
            log_access(conn);
        } else {
            conn->birth_time = time(nullptr);
            handle_request(conn);
            ri.user_data = conn->ctx->user_data;
            if (conn->ctx->user_callback != nullptr) {
                conn->ctx->user_callback(WEB_REQUEST_COMPLETE, conn, &ri);
            }
            log_access(conn);
            served = true;
        }
        // Decided while the request's headers are still in place; a request
        // that was not served leaves unusable bytes behind, so it ends the
        // connection.
        const char *enabled = opt(conn->ctx, ENABLE_KEEP_ALIVE);
        // Requires the server option even though should_keep_alive alone would honour a client's
        // keep-alive header. Once stop_flag is set, each connection ends after its current
        // request.
        keep_alive = served && conn->ctx->stop_flag == 0 && enabled != nullptr &&
                     strcmp(enabled, "yes") == 0 && should_keep_alive(conn);
        if (served) discard_current_request_from_buffer(conn);
        // Flushed here only when the loop continues; otherwise the worker flushes after this
        // function returns.
        if (keep_alive) flush_output(conn);
        head_start = monotonic_ms();
        // Freed on every pass, so remote_user must be malloc'd memory or null.
        free(ri.remote_user);
        ri.remote_user = nullptr;
    } while (keep_alive);
}

int web_flush(web_connection *conn) { return flush_output(conn) ? 0 : -1; }

// Small writes collect in output, which is flushed when the new data would not fit. Data larger
// than the whole buffer is pushed directly after that flush, so byte order is kept. A failed flush
// returns 0.
int web_write(web_connection *conn, const void *data, size_t len) {
    if (len == 0) return 0;
    // Caps the count so it fits the int result; a caller passing more gets a shorter count back.
    if (len > INT_MAX) len = INT_MAX;
    if (conn->output_len + len > conn->output.size() && !flush_output(conn)) return 0;
    if (len > conn->output.size()) {
        return static_cast<int>(
            push(conn, static_cast<const char *>(data), static_cast<int64_t>(len)));
    }
    memcpy(conn->output.data() + conn->output_len, data, len);
    conn->output_len += len;
    return static_cast<int>(len);
}

int web_printf(web_connection *conn, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int len = web_vsnprintf(conn, buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return web_write(conn, buf, static_cast<size_t>(len));
}

// Returns body bytes only, never more than content_len in total. Bytes already in buf after the
// head come first, then bytes read from the socket. The result is 0 once the body is used up or
// when no Content-Length was given.
int web_read(web_connection *conn, void *buf, size_t len) {
    if (conn->content_len < 0 || conn->consumed_content >= conn->content_len) return 0;
    int64_t to_read = conn->content_len - conn->consumed_content;
    if (static_cast<int64_t>(len) > to_read) len = static_cast<size_t>(to_read);
    if (len > INT_MAX) len = INT_MAX;
    char *out = static_cast<char *>(buf);
    int nread = 0;

    int buffered_len = conn->data_len - conn->request_len;
    // consumed_content counts from the start of the body. With request_len 200, data_len 300 and
    // 40 consumed, 60 bytes remain, starting at offset 240.
    int64_t in_buffer = buffered_len - conn->consumed_content;
    if (in_buffer > 0) {
        size_t take = in_buffer < static_cast<int64_t>(len) ? static_cast<size_t>(in_buffer) : len;
        memcpy(out, conn->buf + conn->request_len + conn->consumed_content, take);
        nread += static_cast<int>(take);
        len -= take;
        out += take;
    }
    if (len > 0) flush_output(conn);  // the client may wait for an answer before it sends
    while (len > 0) {
        int n = pull(conn, out, static_cast<int>(len));
        // Stops on close or error and keeps the count read so far.
        if (n <= 0) break;
        nread += n;
        len -= static_cast<size_t>(n);
        out += n;
    }
    conn->consumed_content += nread;
    return nread;
}

// Names compare case-insensitively and the first match wins; nullptr when absent.
const char *web_get_header(const web_connection *conn, const char *name) {
    const web_request_info &ri = conn->request_info;
    for (int i = 0; i < ri.num_headers; i++) {
        if (lowercase_equal(name, ri.http_headers[i].name)) return ri.http_headers[i].value;
    }
    return nullptr;
}
