// Shared internals of the web server: the context, the per-worker connection
// and the helpers the request path is built from.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "web/futex_condition.h"
#include "web/parse.h"
#include "web/webserver.h"

enum web_option_index {
    CGI_EXTENSIONS,
    CGI_ENVIRONMENT,
    PUT_DELETE_PASSWORDS_FILE,
    CGI_INTERPRETER,
    PROTECT_URI,
    AUTHENTICATION_DOMAIN,
    SSI_EXTENSIONS,
    ACCESS_LOG_FILE,
    SSL_CHAIN_FILE,
    ENABLE_DIRECTORY_LISTING,
    ERROR_LOG_FILE,
    GLOBAL_PASSWORDS_FILE,
    INDEX_FILES,
    ENABLE_KEEP_ALIVE,
    ACCESS_CONTROL_LIST,
    MAX_REQUEST_SIZE,
    EXTRA_MIME_TYPES,
    LISTENING_PORTS,
    DOCUMENT_ROOT,
    SSL_CERTIFICATE,
    NUM_THREADS,
    RUN_AS_USER,
    URL_REWRITE_PATTERNS,
    ACCESS_CONTROL_ALLOW_ORIGIN,
    NUM_OPTIONS
};

struct web_option_row {
    const char *short_name;
    const char *long_name;
    const char *default_value;  // null: no default
};
extern const web_option_row web_option_table[NUM_OPTIONS];
// Index of a short or long option name, or -1.
int web_option_index_of(const char *name);

inline constexpr int WEB_QUEUE_SLOTS = 20;
inline constexpr int WEB_PATH_MAX = 4096;

// Bounds on clients, so that a slow, silent or vanished client cannot hold
// a worker (the README explains the values):
// - a request head (with a body that fits the request buffer, and a TLS
//   client's first message) must arrive within the request time-out of the
//   connection's acceptance; until then the master thread holds it; a TLS
//   handshake and the head after it must be done within the request
//   time-out of a worker taking the connection;
// - a larger body and an answer must keep moving: the time a worker spends
//   waiting on the client may reach the grace plus one second per
//   minimum-rate's worth of bytes moved, and no single wait is longer than
//   the wait bound;
// - one address holds at most so many connections at once (the router's own
//   connections excepted), and the master holds at most so many unfinished
//   requests, dropping the oldest for a new one.
inline constexpr int WEB_DEFAULT_REQUEST_TIMEOUT_MS = 10000;
inline constexpr int WEB_DEFAULT_IO_TIMEOUT_MS = 10000;
inline constexpr int WEB_DEFAULT_TRANSFER_GRACE_MS = 5000;
inline constexpr int WEB_MIN_RECEIVE_RATE = 4096;  // bytes per second
inline constexpr int WEB_MIN_SEND_RATE = 1024;     // bytes per second
inline constexpr int WEB_DEFAULT_CONNECTIONS_PER_ADDRESS = 16;
inline constexpr size_t WEB_MAX_HELD_CONNECTIONS = 256;

// Output of a request is gathered per worker and sent in one piece when it
// is complete, before the server reads from the client again, or when it
// does not fit: a small response leaves in one system call.
inline constexpr size_t WEB_OUTPUT_BUFFER_SIZE = 8192;

// Total time a CGI program has to take its input and give its whole answer.
inline constexpr int WEB_DEFAULT_CGI_TIME_LIMIT_MS = 60000;

// Digest nonces the server handed out: a client's nonce is accepted only
// while it is in this table, young enough, and with a growing nonce count,
// so that a captured Authorization header cannot be replayed.
inline constexpr int WEB_NONCE_SLOTS = 64;
inline constexpr int WEB_DEFAULT_NONCE_LIFETIME_S = 300;
struct web_nonce {
    char text[33] = "";   // 32 hex digits of random bytes; "" for a free slot
    uint64_t serial = 0;  // issue order: the lowest is replaced first
    int64_t issued_ms = 0;
    uint32_t last_nc = 0;
};
struct web_nonce_table {
    std::mutex mutex;
    web_nonce slots[WEB_NONCE_SLOTS];
    uint64_t issued = 0;
    std::atomic<int> lifetime_s{WEB_DEFAULT_NONCE_LIFETIME_S};
};
// A new nonce, remembered in place of the oldest one when the table is full.
std::string issue_nonce(web_nonce_table *table);
// True when the nonce was issued recently and nc (hex) is above every count
// seen with it; the count is then remembered.
bool accept_nonce(web_nonce_table *table, const char *nonce, const char *nc);

// A socket address of either family.
union web_address {
    sockaddr sa;
    sockaddr_in sin;
    sockaddr_in6 sin6;
};
// Its port, host byte order.
int address_port(const web_address &address);
// A dotted quad, or an IPv6 address in its usual short form.
std::string address_text(const web_address &address);
// The address's bytes (4 or 16), a key for per-address bookkeeping.
std::string address_key(const web_address &address);

struct web_sock {
    int sock;
    web_address lsa;
    web_address rsa;
    int is_ssl;
    int64_t accepted_ms;  // monotonic clock
};

// Open connections per client address, shared by the master (which counts
// them in) and the workers (which count them out as they close).
struct web_address_counts {
    std::mutex mutex;
    std::unordered_map<std::string, int> open;  // by address_key
};

struct web_context {
    std::atomic<int> stop_flag{0};
    SSL_CTX *ssl_ctx = nullptr;
    std::string config[NUM_OPTIONS];
    bool config_set[NUM_OPTIONS] = {};
    web_callback_t user_callback = nullptr;
    void *user_data = nullptr;
    std::vector<web_sock> listening_sockets;

    std::mutex mutex;
    int num_threads = 0;
    futex_condition cond;
    web_sock queue[WEB_QUEUE_SLOTS] = {};
    int sq_head = 0;
    int sq_tail = 0;
    futex_condition sq_full;
    futex_condition sq_empty;

    std::atomic<int> request_timeout_ms{WEB_DEFAULT_REQUEST_TIMEOUT_MS};
    std::atomic<int> io_timeout_ms{WEB_DEFAULT_IO_TIMEOUT_MS};
    std::atomic<int> transfer_grace_ms{WEB_DEFAULT_TRANSFER_GRACE_MS};
    std::atomic<int> connections_per_address{WEB_DEFAULT_CONNECTIONS_PER_ADDRESS};
    std::atomic<int> cgi_time_limit_ms{WEB_DEFAULT_CGI_TIME_LIMIT_MS};
    web_address_counts open_connections;
    std::mutex log_mutex;  // one writer at a time per log file entry
    web_nonce_table nonces;

    ~web_context();
};

void close_all_listening_sockets(web_context *ctx);
// Accepts and admits connections, and queues each once its request is in.
void *master_thread(void *param);

// The value of an option, null when it has none.
const char *opt(const web_context *ctx, int index);
// "Access-Control-Allow-Origin: <origin>\r\n" for the origin option, or
// "" without one: the head line of every file and error response.
std::string allowed_origin_line(const web_context *ctx);

// Bytes moved in one direction and the time spent waiting on the client
// for them.
struct web_io_budget {
    int64_t bytes = 0;
    int64_t waited_ms = 0;
};

struct web_connection {
    web_request_info request_info{};
    web_context *ctx = nullptr;
    SSL *ssl = nullptr;
    web_sock client{};
    time_t birth_time = 0;
    int64_t num_bytes_sent = 0;
    int64_t content_len = -1;
    int64_t consumed_content = 0;
    std::vector<char> storage;
    std::vector<char> output;  // empty for connections that send nothing
    size_t output_len = 0;
    char *buf = nullptr;
    int buf_size = 0;
    char *path_info = nullptr;
    std::string request_target;   // as the request line gave it, for the digest's uri
    bool nonce_accepted = false;  // this request's digest nonce passed the table once
    int must_close = 0;
    int request_len = 0;
    int data_len = 0;
    int64_t taken_ms = 0;          // when the worker took the connection from the queue
    int64_t head_deadline_ms = 0;  // while a head or TLS handshake is awaited, else 0
    web_io_budget received;        // body of the current request
    web_io_budget sent;            // answer to the current request
};

// Bounded formatting: always terminated, cut output is logged.
int web_snprintf(web_connection *conn, char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int web_vsnprintf(web_connection *conn, char *buf, size_t size, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
void web_log_error(web_connection *conn, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void log_access(web_connection *conn);
// A connection for messages that concern no client.
web_connection fake_connection(web_context *ctx);

// Client I/O within the bounds above: the socket is non-blocking and every
// wait is a poll that the budgets limit.
int64_t monotonic_ms();
// Waits for the socket to be ready for events; false once the client has
// used up its time (or the wait failed).
bool wait_for_client(web_connection *conn, short events, web_io_budget *budget, int min_rate);
// What a TLS call that did not complete waits for (POLLIN or POLLOUT); 0
// when it failed, with the library's error queue cleared.
short tls_wants(SSL *ssl, int result);
// > 0 bytes read, 0 when the client closed, -1 on error or time-out.
int pull(web_connection *conn, char *buf, int len);
// send_flags are added to a plain socket's send; returns the bytes sent.
int64_t push(web_connection *conn, const char *buf, int64_t len, int send_flags = 0);
// Sends the gathered output; false when the client did not take all of it.
// Before a close, a plain socket holds the last segment back so that it
// leaves together with the closing FIN.
bool flush_output(web_connection *conn, bool before_close = false);
int read_request(web_connection *conn);
void process_new_connection(web_connection *conn);
int should_keep_alive(const web_connection *conn);
const char *suggest_connection_header(const web_connection *conn);

// The file a request names: the document root, or the target of a rewrite
// pattern, followed by the part that comes from the request.
struct web_mapped_path {
    char text[WEB_PATH_MAX];  // "" when refused
    web_vec base;
    const char *rest;  // points into the URI
    bool refused;      // too long, hidden, or would leave its base: names no file
    bool found;        // stat succeeded; st holds the result
    web_file_status st;
};
void map_uri_to_path(web_connection *conn, web_mapped_path *out);
// True when a ".." segment of path reaches past its first base_len bytes.
bool path_climbs_out_of_base(const char *path, size_t base_len);
// Replaces a directory path with its first existing index file; 1 when found.
int substitute_index_file(web_connection *conn, char *path, size_t path_size, web_file_status *st);

// Dispatch and responders.
void handle_request(web_connection *conn);
void send_http_error(web_connection *conn, int status, const char *reason, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void handle_file_request(web_connection *conn, const char *path, web_file_status *st);
const char *get_builtin_mime_type(const char *path);
time_t parse_date_string(const char *datetime);
void gmt_time_string(char *buf, size_t buf_len, const time_t *t);
int is_not_modified(const web_connection *conn, const web_file_status *st);

// Access control and authentication. The access list holds IPv4 entries:
// 1 when the last entry that matches allows the address, 0 when none
// does or the last that does refuses it, -1 when the list is malformed.
int check_acl(web_context *ctx, uint32_t remote_ip);
// Whether the peer may connect: with an access list, an IPv6 peer matches
// no entry and is refused.
bool acl_allows(web_context *ctx, const web_address &remote);
enum web_auth_result {
    WEB_AUTH_DENIED,
    WEB_AUTH_GRANTED,
    WEB_AUTH_STALE,  // right password, but a nonce the server no longer accepts
};
web_auth_result check_authorization(web_connection *conn, const web_mapped_path *path);
web_auth_result authorize(web_connection *conn, FILE *fp);
// The 401 challenge with a fresh nonce; stale tells the client to retry with
// it without asking the user again.
void send_authorization_request(web_connection *conn, bool stale = false);

// CGI, SSI, PUT/DELETE, PROPFIND, directory listing.
void handle_cgi_request(web_connection *conn, const char *prog);
// Passes the request body, as far as Content-Length goes, to write; 1 when
// all of it went through, else 0 after an error answer (411, 417 or 577).
int forward_body_data(web_connection *conn,
                      const std::function<bool(const char *data, size_t len)> &write);
void handle_ssi_file_request(web_connection *conn, const char *path);
void put_file(web_connection *conn, const char *path);
void delete_file(web_connection *conn, const char *path);
void handle_propfind(web_connection *conn, const char *path, web_file_status *st);
void handle_directory_request(web_connection *conn, const char *dir);

// TLS.
int set_ssl_option(web_context *ctx);
int ssl_accept_connection(web_connection *conn);

// Admission in the master thread: whether what a client sent so far (len
// bytes, as much as capacity allows) lets a worker answer without waiting on
// it: a complete head with any body that fits, a head that cannot be
// parsed or fills the buffer, a TLS client's first record.
bool request_has_arrived(const char *data, int len, int capacity, bool is_ssl);
// Counts a new connection in; false when its address already holds its limit.
bool admit_client(web_context *ctx, const web_sock &so);
void release_client(web_context *ctx, const web_sock &so);
