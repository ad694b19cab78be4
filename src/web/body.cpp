// Forwarding a request body (CGI input, PUT) by its Content-Length.
#include "web/internal.h"

// Forwards a request body to the given write callback and returns 1 once exactly Content-Length
// bytes were accepted. A missing Content-Length (content_len -1) gets 411, and any Expect other
// than 100-continue gets 417. Otherwise the body bytes already read past the request head go
// first, capped at content_len. The rest is pulled in chunks of at most 1024 bytes. For example,
// content_len 3000 with 500 buffered needs pulls of 1024, 1024 and 452. Any short read or refused
// write sends an error answer and returns 0.
int forward_body_data(web_connection *conn,
                      const std::function<bool(const char *data, size_t len)> &write) {
    const char *expect = web_get_header(conn, "Expect");
    if (conn->content_len == -1) {
        send_http_error(conn, 411, "Length Required", "%s", "");
        return 0;
    }
    if (expect != nullptr && !lowercase_equal(expect, "100-continue")) {
        send_http_error(conn, 417, "Expectation Failed", "%s", "");
        return 0;
    }
    if (expect != nullptr) web_printf(conn, "%s", "HTTP/1.1 100 Continue\r\n\r\n");
    flush_output(conn);  // the client may wait for it before it sends the body

    int64_t buffered_len = conn->data_len - conn->request_len;
    const char *body = conn->buf + conn->request_len;
    if (buffered_len > conn->content_len) buffered_len = conn->content_len;
    bool ok = true;
    if (buffered_len > 0) {
        ok = write(body, static_cast<size_t>(buffered_len));
        conn->consumed_content += buffered_len;
    }
    char buf[1024];
    while (ok && conn->consumed_content < conn->content_len) {
        int64_t left = conn->content_len - conn->consumed_content;
        int want = left > static_cast<int64_t>(sizeof(buf)) ? static_cast<int>(sizeof(buf))
                                                            : static_cast<int>(left);
        int n = pull(conn, buf, want);
        if (n <= 0 || !write(buf, static_cast<size_t>(n))) break;
        conn->consumed_content += n;
    }
    if (ok && conn->consumed_content == conn->content_len) return 1;
    send_http_error(conn, 577, "Internal Server Error", "%s", "");
    return 0;
}
