// TLS on "s" ports, version 1.2 at least: one server context from a PEM
// certificate/key file and an optional chain file. The library is linked, so
// it needs neither loading by file name nor locking callbacks.
#include <openssl/err.h>

#include <cstring>

#include "web/internal.h"

namespace {

const char *ssl_error() {
    unsigned long err = ERR_get_error();
    return err == 0 ? "" : ERR_error_string(err, nullptr);
}

}  // namespace

int set_ssl_option(web_context *ctx) {
    const char *pem = opt(ctx, SSL_CERTIFICATE);
    if (pem == nullptr) return 1;
    web_connection log_conn = fake_connection(ctx);
    SSL_CTX *ssl_ctx = SSL_CTX_new(TLS_server_method());
    if (ssl_ctx == nullptr) {
        web_log_error(&log_conn, "SSL_CTX_new error: %s", ssl_error());
        return 1;
    }
    ctx->ssl_ctx = ssl_ctx;
    SSL_CTX_set_min_proto_version(ssl_ctx, TLS1_2_VERSION);
    if (ctx->user_callback != nullptr) {
        web_request_info info{};
        info.user_data = ctx->user_data;
        ctx->user_callback(WEB_INIT_SSL, reinterpret_cast<web_connection *>(ssl_ctx), &info);
    }
    // The certificate file may carry intermediates after the server's own
    // certificate; clients need them. A chain file replaces certificate and
    // intermediates, so the key is checked against what is in use at the end.
    const char *chain = opt(ctx, SSL_CHAIN_FILE);
    const char *failed = nullptr;
    if (SSL_CTX_use_certificate_chain_file(ssl_ctx, pem) == 0 ||
        SSL_CTX_use_PrivateKey_file(ssl_ctx, pem, SSL_FILETYPE_PEM) == 0) {
        failed = pem;
    } else if (chain != nullptr && (SSL_CTX_use_certificate_chain_file(ssl_ctx, chain) == 0 ||
                                    SSL_CTX_check_private_key(ssl_ctx) == 0)) {
        failed = chain;
    } else if (SSL_CTX_check_private_key(ssl_ctx) == 0) {
        failed = pem;
    }
    if (failed != nullptr) {
        web_log_error(&log_conn, "%s: cannot open %s: %s", "set_ssl_option", failed, ssl_error());
        return 0;
    }
    return 1;
}

// The handshake, and the head after it, must be done within the request
// time-out of the worker taking the connection.
int ssl_accept_connection(web_connection *conn) {
    conn->ssl = SSL_new(conn->ctx->ssl_ctx);
    if (conn->ssl == nullptr) return 0;
    if (SSL_set_fd(conn->ssl, conn->client.sock) != 1) return 0;
    conn->head_deadline_ms = conn->taken_ms + conn->ctx->request_timeout_ms;
    int result;
    while ((result = SSL_accept(conn->ssl)) != 1) {
        short wanted = tls_wants(conn->ssl, result);
        if (wanted == 0 || !wait_for_client(conn, wanted, &conn->received, WEB_MIN_RECEIVE_RATE)) {
            conn->head_deadline_ms = 0;
            return 0;
        }
    }
    conn->head_deadline_ms = 0;
    return 1;
}
