// Error log, access log and the bounded formatter.
#include <cstring>
#include <ctime>

#include "web/internal.h"

int web_vsnprintf(web_connection *conn, char *buf, size_t size, const char *fmt, va_list ap) {
    // With no room even for the terminating NUL, buf is left untouched and nothing is formatted.
    if (size == 0) return 0;
    int n = vsnprintf(buf, size, fmt, ap);
    if (n < 0) {
        web_log_error(conn, "vsnprintf error");
        n = 0;
    } else if (static_cast<size_t>(n) >= size) {
        // The report shows at most 200 characters of the cut text; web_log_error formats on its
        // own, so this call cannot recurse.
        web_log_error(conn, "truncating vsnprintf buffer: [%.*s]", n > 200 ? 200 : n, buf);
        n = static_cast<int>(size) - 1;
    }
    // On a formatting error n is 0 and buf becomes the empty string.
    buf[n] = '\0';
    return n;
}

int web_snprintf(web_connection *conn, char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = web_vsnprintf(conn, buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// Only the context and a placeholder client address are set, enough for web_log_error when no real
// client exists.
web_connection fake_connection(web_context *ctx) {
    web_connection conn;
    conn.ctx = ctx;
    strcpy(conn.request_info.remote_address, "0.0.0.0");
    return conn;
}

void web_log_error(web_connection *conn, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Formatted directly: a cut message must not log itself again.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);

    web_context *ctx = conn->ctx;
    // Without a context the message is formatted but goes nowhere.
    if (ctx == nullptr) return;
    // log_text points into this stack buffer only while the callback runs and is reset to nullptr
    // before returning, so it never outlives buf.
    conn->request_info.log_text = buf;
    conn->request_info.user_data = ctx->user_data;
    // A non-null result from the callback means it took the message, and the error log file is
    // then not written.
    void *handled = ctx->user_callback == nullptr
                        ? nullptr
                        : ctx->user_callback(WEB_EVENT_LOG, conn, &conn->request_info);
    const char *file = opt(ctx, ERROR_LOG_FILE);
    if (handled == nullptr && file != nullptr) {
        // log_mutex orders writers within the process across both logs; flockfile additionally
        // locks the stream while the line is built from several writes.
        std::lock_guard<std::mutex> lock(ctx->log_mutex);
        if (FILE *fp = fopen(file, "a+")) {
            flockfile(fp);
            // The stamp is seconds since the epoch, zero-padded to ten digits.
            fprintf(fp, "[%010lu] [error] [client %s] ", static_cast<unsigned long>(time(nullptr)),
                    conn->request_info.remote_address);
            if (conn->request_info.request_method != nullptr) {
                fprintf(fp, "%s %s: ", conn->request_info.request_method,
                        conn->request_info.uri != nullptr ? conn->request_info.uri : "");
            }
            fprintf(fp, "%s\n", buf);
            fflush(fp);
            funlockfile(fp);
            fclose(fp);
        }
    }
    conn->request_info.log_text = nullptr;
}

void log_access(web_connection *conn) {
    const char *file = opt(conn->ctx, ACCESS_LOG_FILE);
    if (file == nullptr) return;
    const web_request_info &ri = conn->request_info;
    char date[64];
    struct tm tm_local;
    // The line follows the combined log format: address, user, local time of the connection's
    // birth_time, request line, status, bytes sent, then Referer and User-Agent.
    localtime_r(&conn->birth_time, &tm_local);
    strftime(date, sizeof(date), "%d/%b/%Y:%H:%M:%S %z", &tm_local);

    std::lock_guard<std::mutex> lock(conn->ctx->log_mutex);
    FILE *fp = fopen(file, "a+");
    if (fp == nullptr) return;
    flockfile(fp);
    fprintf(fp, "%s - %s [%s] \"%s %s HTTP/%s\" %d %lld", ri.remote_address,
            ri.remote_user != nullptr ? ri.remote_user : "-", date,
            ri.request_method != nullptr ? ri.request_method : "-",
            ri.uri != nullptr ? ri.uri : "-", ri.http_version != nullptr ? ri.http_version : "",
            ri.status_code, static_cast<long long>(conn->num_bytes_sent));
    // A missing header is written as an unquoted "-".
    for (const char *name : {"Referer", "User-Agent"}) {
        const char *value = web_get_header(conn, name);
        if (value != nullptr) {
            fprintf(fp, " \"%s\"", value);
        } else {
            fputs(" -", fp);
        }
    }
    fputc('\n', fp);
    fflush(fp);
    funlockfile(fp);
    fclose(fp);
}
