// handle_request: URI clean-up, path mapping, the hook, and the built-in
// dispatch for requests the hook declined; the standard error response.
#include <cstring>

#include "web/internal.h"

namespace {

int match_cgi_pattern(const web_context *ctx, const char *path, int which) {
    const char *pattern = opt(ctx, which);
    return pattern != nullptr && match_prefix(pattern, static_cast<int>(strlen(pattern)), path) > 0;
}

void send_options(web_connection *conn) {
    conn->request_info.status_code = 200;
    web_printf(conn, "%s",
               "HTTP/1.1 200 OK\r\nAllow: GET, POST, HEAD, CONNECT, PUT, DELETE, OPTIONS\r\n"
               "DAV: 1\r\n\r\n");
}

// Replaces path/st with the first index file of the directory; 1 when found.
int substitute_index_file(web_connection *conn, char *path, size_t path_len, web_file_status *st) {
    const char *list = opt(conn->ctx, INDEX_FILES);
    size_t n = strlen(path);
    while (n > 0 && path[n - 1] == '/') n--;
    path[n] = '/';
    web_vec entry;
    while ((list = next_option(list, &entry, nullptr)) != nullptr) {
        if (entry.len > path_len - n - 2) continue;
        memcpy(path + n + 1, entry.ptr, entry.len);
        path[n + 1 + entry.len] = '\0';
        web_file_status index_st;
        if (web_stat(path, &index_st) == 0) {
            *st = index_st;
            return 1;
        }
    }
    path[n] = '\0';
    return 0;
}

int is_authorized_for_put(web_connection *conn) {
    const char *file = opt(conn->ctx, PUT_DELETE_PASSWORDS_FILE);
    if (file == nullptr) return 0;
    FILE *fp = fopen(file, "r");
    if (fp == nullptr) return 0;
    int ok = authorize(conn, fp);
    fclose(fp);
    return ok;
}

}  // namespace

void remove_double_dots_and_double_slashes(char *s) {
    char *p = s;
    while (*s != '\0') {
        *p++ = *s++;
        if (s[-1] == '/') {
            for (;;) {
                while (*s == '/') s++;
                if (s[0] == '.' && s[1] == '.') {
                    s += 2;
                } else {
                    break;
                }
            }
        }
    }
    *p = '\0';
}

void convert_uri_to_file_name(web_connection *conn, char *buf, size_t buf_len, web_file_status *st,
                              int *stat_ok) {
    web_context *ctx = conn->ctx;
    const char *uri = conn->request_info.uri;
    const char *root = opt(ctx, DOCUMENT_ROOT);
    web_snprintf(conn, buf, buf_len, "%s%s", root != nullptr ? root : "", uri);

    const char *rewrite = opt(ctx, URL_REWRITE_PATTERNS);
    web_vec a, b;
    while ((rewrite = next_option(rewrite, &a, &b)) != nullptr) {
        int match_len = match_prefix(a.ptr, static_cast<int>(a.len), uri);
        if (match_len > 0) {
            web_snprintf(conn, buf, buf_len, "%.*s%s", static_cast<int>(b.len), b.ptr,
                         uri + match_len);
            break;
        }
    }
    *stat_ok = web_stat(buf, st) == 0;
    if (*stat_ok) return;

    // A CGI script followed by PATH_INFO.
    for (char *p = buf + strlen(buf); p > buf + 1; p--) {
        if (*p != '/') continue;
        *p = '\0';
        if (match_cgi_pattern(ctx, buf, CGI_EXTENSIONS) && web_stat(buf, st) == 0) {
            // The cut path keeps its NUL; PATH_INFO is the rest, slash included.
            *p = '/';
            conn->path_info = strdup(p);
            *p = '\0';
            *stat_ok = 1;
            return;
        }
        *p = '/';
    }
}

void handle_request(web_connection *conn) {
    web_request_info &ri = conn->request_info;
    web_context *ctx = conn->ctx;
    if (char *q = strchr(ri.uri, '?')) {
        *q = '\0';
        ri.query_string = q + 1;
    }
    int uri_len = static_cast<int>(strlen(ri.uri));
    url_decode(ri.uri, uri_len, ri.uri, uri_len + 1, 0);
    remove_double_dots_and_double_slashes(ri.uri);

    char path[WEB_PATH_MAX];
    web_file_status st{};
    int stat_ok = 0;
    convert_uri_to_file_name(conn, path, sizeof(path), &st, &stat_ok);

    ri.user_data = ctx->user_data;
    if (!check_authorization(conn, path, stat_ok && st.is_directory)) {
        send_authorization_request(conn);
    } else if (ctx->user_callback != nullptr &&
               ctx->user_callback(WEB_NEW_REQUEST, conn, &ri) != nullptr) {
        // The hook answered.
    } else if (strcmp(ri.request_method, "OPTIONS") == 0) {
        send_options(conn);
    } else if (strstr(path, ".htpasswd") != nullptr) {
        send_http_error(conn, 403, "Forbidden", "%s", "Access Forbidden");
    } else if (opt(ctx, DOCUMENT_ROOT) == nullptr) {
        send_http_error(conn, 404, "Not Found", "%s", "Not Found");
    } else if (strcmp(ri.request_method, "PUT") == 0 || strcmp(ri.request_method, "DELETE") == 0) {
        if (!is_authorized_for_put(conn)) {
            send_authorization_request(conn);
        } else if (ri.request_method[0] == 'P') {
            put_file(conn, path);
        } else {
            delete_file(conn, path);
        }
    } else if (!stat_ok) {
        send_http_error(conn, 404, "Not Found", "%s", "File not found");
    } else if (st.is_directory && ri.uri[strlen(ri.uri) - 1] != '/') {
        ri.status_code = 301;
        web_printf(conn, "HTTP/1.1 301 Moved Permanently\r\nLocation: %s/\r\n\r\n", ri.uri);
    } else if (strcmp(ri.request_method, "PROPFIND") == 0) {
        handle_propfind(conn, path, &st);
    } else if (st.is_directory && !substitute_index_file(conn, path, sizeof(path), &st)) {
        const char *listing = opt(ctx, ENABLE_DIRECTORY_LISTING);
        if (listing != nullptr && lowercase_equal(listing, "yes")) {
            handle_directory_request(conn, path);
        } else {
            send_http_error(conn, 403, "Directory Listing Denied", "%s",
                            "Directory listing denied");
        }
    } else if (match_cgi_pattern(ctx, path, CGI_EXTENSIONS)) {
        if (strcmp(ri.request_method, "POST") != 0 && strcmp(ri.request_method, "GET") != 0) {
            send_http_error(conn, 501, "Not Implemented", "Method %s is not implemented",
                            ri.request_method);
        } else {
            handle_cgi_request(conn, path);
        }
    } else if (match_cgi_pattern(ctx, path, SSI_EXTENSIONS)) {
        handle_ssi_file_request(conn, path);
    } else if (is_not_modified(conn, &st)) {
        send_http_error(conn, 304, "Not Modified", "%s", "");
    } else {
        handle_file_request(conn, path, &st);
    }
    free(conn->path_info);
    conn->path_info = nullptr;
}

void send_http_error(web_connection *conn, int status, const char *reason, const char *fmt, ...) {
    web_context *ctx = conn->ctx;
    conn->request_info.status_code = status;
    conn->request_info.user_data = ctx->user_data;
    if (ctx->user_callback != nullptr &&
        ctx->user_callback(WEB_HTTP_ERROR, conn, &conn->request_info) != nullptr) {
        return;
    }
    char body[1024];
    int len = 0;
    body[0] = '\0';
    if (status > 199 && status != 204 && status != 304) {
        len = web_snprintf(conn, body, sizeof(body), "Error %d: %s", status, reason);
        web_log_error(conn, "%s", body);
        body[len++] = '\n';
        va_list ap;
        va_start(ap, fmt);
        len += web_vsnprintf(conn, body + len, sizeof(body) - static_cast<size_t>(len), fmt, ap);
        va_end(ap);
    }
    web_printf(conn,
               "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
               "Connection: %s\r\nAccess-Control-Allow-Origin: %s\r\n\r\n",
               status, reason, len, suggest_connection_header(conn), CLOUD_ADMIN_ORIGIN);
    conn->num_bytes_sent += web_write(conn, body, static_cast<size_t>(len));
}
