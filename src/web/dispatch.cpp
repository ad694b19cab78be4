// handle_request: the authorization check, the hook, and the built-in
// dispatch for requests the hook declined; the standard error response.
#include <cstring>

#include "web/internal.h"

namespace {

// True only when the option is set and match_prefix gives a positive result for path against the
// whole pattern. An unset option matches no path.
int match_cgi_pattern(const web_context *ctx, const char *path, int which) {
    const char *pattern = opt(ctx, which);
    return pattern != nullptr && match_prefix(pattern, static_cast<int>(strlen(pattern)), path) > 0;
}

// No body and no Content-Length follow. The blank line ends the response.
void send_options(web_connection *conn) {
    conn->request_info.status_code = 200;
    web_printf(conn, "%s",
               "HTTP/1.1 200 OK\r\nAllow: GET, POST, HEAD, CONNECT, PUT, DELETE, OPTIONS\r\n"
               "DAV: 1\r\n\r\n");
}

// PUT and DELETE need their own passwords file on top of check_authorization. With no such option,
// or a file that cannot be opened, the request is denied. The file is closed before the result is
// returned.
web_auth_result authorize_put_delete(web_connection *conn) {
    const char *file = opt(conn->ctx, PUT_DELETE_PASSWORDS_FILE);
    if (file == nullptr) return WEB_AUTH_DENIED;
    FILE *fp = fopen(file, "re");
    if (fp == nullptr) return WEB_AUTH_DENIED;
    web_auth_result result = authorize(conn, fp);
    fclose(fp);
    return result;
}

}  // namespace

// Takes the first branch that applies, so the order matters. The hook sees only authorized
// requests. The .htpasswd, document-root and refused-path checks run before any file is touched.
// PUT/DELETE comes before the found test, so a PUT can create a file that does not exist yet.
void handle_request(web_connection *conn) {
    web_request_info &ri = conn->request_info;
    web_context *ctx = conn->ctx;
    // Copied before normalise_request_uri changes ri.uri, so the digest check can compare against
    // the target as the request line gave it.
    conn->request_target = ri.uri;
    // Cleared per request, so a keep-alive connection does not carry an accepted nonce into its
    // next request.
    conn->nonce_accepted = false;
    normalise_request_uri(&ri);
    web_mapped_path path;
    map_uri_to_path(conn, &path);
    web_file_status &st = path.st;

    ri.user_data = ctx->user_data;
    web_auth_result auth = check_authorization(conn, &path);
    if (auth != WEB_AUTH_GRANTED) {
        // STALE means the password was right but the nonce is no longer accepted. The challenge
        // then lets the client retry without asking the user again.
        send_authorization_request(conn, auth == WEB_AUTH_STALE);
    } else if (ctx->user_callback != nullptr &&
               ctx->user_callback(WEB_NEW_REQUEST, conn, &ri) != nullptr) {
        // The hook answered.
    } else if (strcmp(ri.request_method, "OPTIONS") == 0) {
        send_options(conn);
    } else if (strstr(path.text, ".htpasswd") != nullptr) {
        send_http_error(conn, 403, "Forbidden", "%s", "Access Forbidden");
    } else if (opt(ctx, DOCUMENT_ROOT) == nullptr) {
        send_http_error(conn, 404, "Not Found", "%s", "Not Found");
    } else if (path.refused) {
        send_http_error(conn, 404, "Not Found", "%s", "File not found");
    } else if (strcmp(ri.request_method, "PUT") == 0 || strcmp(ri.request_method, "DELETE") == 0) {
        auth = authorize_put_delete(conn);
        if (auth != WEB_AUTH_GRANTED) {
            send_authorization_request(conn, auth == WEB_AUTH_STALE);
        } else if (ri.request_method[0] == 'P') {
            put_file(conn, path.text);
        } else {
            delete_file(conn, path.text);
        }
    } else if (!path.found) {
        send_http_error(conn, 404, "Not Found", "%s", "File not found");
    } else if (st.is_directory && ri.uri[strlen(ri.uri) - 1] != '/') {
        ri.status_code = 301;
        web_printf(conn, "HTTP/1.1 301 Moved Permanently\r\nLocation: %s/\r\n\r\n", ri.uri);
    } else if (strcmp(ri.request_method, "PROPFIND") == 0) {
        handle_propfind(conn, path.text, &st);
    } else if (st.is_directory && !substitute_index_file(conn, path.text, sizeof(path.text), &st)) {
        const char *listing = opt(ctx, ENABLE_DIRECTORY_LISTING);
        if (listing != nullptr && lowercase_equal(listing, "yes")) {
            handle_directory_request(conn, path.text);
        } else {
            send_http_error(conn, 403, "Directory Listing Denied", "%s",
                            "Directory listing denied");
        }
    } else if (match_cgi_pattern(ctx, path.text, CGI_EXTENSIONS)) {
        // CGI runs only for GET and POST. Any other method gets a 501.
        if (strcmp(ri.request_method, "POST") != 0 && strcmp(ri.request_method, "GET") != 0) {
            send_http_error(conn, 501, "Not Implemented", "Method %s is not implemented",
                            ri.request_method);
        } else {
            handle_cgi_request(conn, path.text);
        }
    } else if (match_cgi_pattern(ctx, path.text, SSI_EXTENSIONS)) {
        handle_ssi_file_request(conn, path.text);
    } else if (is_not_modified(conn, &st)) {
        send_http_error(conn, 304, "Not Modified", "%s", "");
    } else {
        handle_file_request(conn, path.text, &st);
    }
    // Freed after every branch and reset to null, so the next request on this connection starts
    // without it.
    free(conn->path_info);
    conn->path_info = nullptr;
}

// Status and user_data are set before the hook runs, so a WEB_HTTP_ERROR hook that answers sees
// them. A hook that answers suppresses the default response.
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
    // Statuses below 200, plus 204 and 304, carry no body, so Content-Length is 0. Others log
    // "Error <status>: <reason>" and send it, then a newline, then the formatted detail. For
    // example, 404 with "File not found" gives "Error 404: Not Found\nFile not found".
    if (status > 199 && status != 204 && status != 304) {
        len = web_snprintf(conn, body, sizeof(body), "Error %d: %s", status, reason);
        web_log_error(conn, "%s", body);
        // The newline overwrites the terminator that web_snprintf wrote. web_vsnprintf writes its
        // own after the detail.
        body[len++] = '\n';
        va_list ap;
        va_start(ap, fmt);
        len += web_vsnprintf(conn, body + len, sizeof(body) - static_cast<size_t>(len), fmt, ap);
        va_end(ap);
    }
    // The origin line is either empty or ends in its own CRLF, so the last "\r\n" closes the head
    // in both cases.
    web_printf(conn,
               "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
               "Connection: %s\r\n%s\r\n",
               status, reason, len, suggest_connection_header(conn),
               allowed_origin_line(conn->ctx).c_str());
    conn->num_bytes_sent += web_write(conn, body, static_cast<size_t>(len));
}
