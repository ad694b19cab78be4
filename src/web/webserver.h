// The embedded web server: a multi-threaded HTTP/1.1 server with an option
// table, one request hook, static files, access control, CGI and TLS.
// It includes nothing of the daemon; its only upward link is the hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct web_context;
struct web_connection;

enum web_event {
    WEB_NEW_REQUEST = 0,
    WEB_HTTP_ERROR = 1,
    WEB_EVENT_LOG = 2,
    WEB_INIT_SSL = 3,
    WEB_REQUEST_COMPLETE = 4,
};

inline constexpr int WEB_MAX_HEADERS = 64;
// Room for an address as text, IPv6 included (INET6_ADDRSTRLEN).
inline constexpr int WEB_ADDRESS_TEXT_SIZE = 46;

struct web_header {
    char *name;
    char *value;
};

// One request as the hook sees it. The strings point into the worker's request
// buffer and are valid only during the callback.
struct web_request_info {
    void *user_data;
    char *request_method;
    char *uri;
    char *http_version;
    char *query_string;
    char *remote_user;
    char *log_text;
    uint32_t remote_ip;  // host byte order; 0 for an IPv6 peer
    // The peer's address: a dotted quad, or an IPv6 address in its usual
    // short form (an IPv4 peer never appears as an IPv6-mapped address).
    char remote_address[WEB_ADDRESS_TEXT_SIZE];
    int remote_port;
    int local_port;
    int status_code;
    int is_ssl;
    int num_headers;
    web_header http_headers[WEB_MAX_HEADERS];
};

// The request hook. For WEB_NEW_REQUEST a non-null result means the hook wrote
// the whole response. Called on worker threads, several at once.
using web_callback_t = void *(*)(web_event event, web_connection *conn,
                                 const web_request_info *request_info);

// options: name/value pairs (short or long names), ended by a null name.
web_context *web_start(web_callback_t user_callback, void *user_data, const char **options);
void web_stop(web_context *ctx);
// The value, "" when the option has none, null for an unknown name.
const char *web_get_option(const web_context *ctx, const char *name);
const char *web_version();

int web_printf(web_connection *conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int web_write(web_connection *conn, const void *data, size_t len);
// Sends what the hook has written so far, while it goes on working; the
// response ends when the hook returns. 0, or -1 when the client is gone.
int web_flush(web_connection *conn);
int web_read(web_connection *conn, void *buf, size_t len);
const char *web_get_header(const web_connection *conn, const char *name);
int web_get_cookie(const web_connection *conn, const char *name, char *dst, size_t dst_size);
int web_get_var(const char *data, size_t data_len, const char *name, char *dst, size_t dst_size);
int web_upload(web_connection *conn, const char *destination_dir, const char *fixed_name);

// MD5 of the concatenation of the given strings, ended by a null pointer.
// out receives 32 lowercase hex digits and a NUL.
void web_md5(char out[33], ...);
int web_modify_passwords_file(const char *file_name, const char *domain, const char *user,
                              const char *password);

struct web_file_status {
    int is_directory;
    int64_t size;
    time_t mtime;
};
int web_stat(const char *path, web_file_status *out);
