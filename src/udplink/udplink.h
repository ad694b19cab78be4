// udplink: connection-oriented, encrypted UDP transport. Standalone library:
// it includes nothing of the daemon and prints through its own log hook.
//
// Threads: the library takes no locks. Each client or server object must be
// driven by one thread at a time, and that covers every call on it (update,
// send, receive, disconnect, the accessors); a caller that shares an object
// between threads holds one lock around all of them. Different objects may
// run on different threads at once, calling the log and assert hooks
// concurrently. The process-wide settings (initialisation, log level, hooks,
// address byte order) are made before other threads use the library.
#pragma once

#include <cstdint>

#define UDPLINK_VERSION_INFO "UDPLINK 1.02"
#define UDPLINK_VERSION_INFO_BYTES 13
#define UDPLINK_KEY_BYTES 32
#define UDPLINK_MAC_BYTES 16
#define UDPLINK_CONNECT_TOKEN_NONCE_BYTES 24
#define UDPLINK_CONNECT_TOKEN_PRIVATE_BYTES 1024
#define UDPLINK_CONNECT_TOKEN_BYTES 2048
#define UDPLINK_CHALLENGE_TOKEN_BYTES 300
#define UDPLINK_USER_DATA_BYTES 256
#define UDPLINK_MAX_SERVERS_PER_CONNECT 32
#define UDPLINK_MAX_PAYLOAD_BYTES 1200
#define UDPLINK_MAX_PACKET_BYTES 1300
#define UDPLINK_MAX_CLIENTS 600
#define UDPLINK_MAX_CONNECT_TOKEN_ENTRIES (UDPLINK_MAX_CLIENTS * 8)
#define UDPLINK_MAX_ENCRYPTION_MAPPINGS (UDPLINK_MAX_CLIENTS * 4)
#define UDPLINK_PACKET_QUEUE_SIZE 256
#define UDPLINK_REPLAY_PROTECTION_BUFFER_SIZE 256
#define UDPLINK_PACKET_SEND_RATE 10.0
#define UDPLINK_NUM_DISCONNECT_PACKETS 10
#define UDPLINK_CLIENT_SOCKET_SNDBUF_SIZE (256 * 1024)
#define UDPLINK_CLIENT_SOCKET_RCVBUF_SIZE (256 * 1024)
#define UDPLINK_SERVER_SOCKET_SNDBUF_SIZE (4 * 1024 * 1024)
#define UDPLINK_SERVER_SOCKET_RCVBUF_SIZE (4 * 1024 * 1024)
#define UDPLINK_ADDRESS_TEXT_BYTES 256

#define UDPLINK_LOG_LEVEL_NONE 0
#define UDPLINK_LOG_LEVEL_ERROR 1
#define UDPLINK_LOG_LEVEL_INFO 2
#define UDPLINK_LOG_LEVEL_DEBUG 3

#define UDPLINK_OK 1
#define UDPLINK_ERROR 0

// Returns 1, or 0 when libsodium cannot be initialised. Call once.
int udplink_init();
void udplink_term();
int udplink_initialized();

// Messages at or below the level are printed (standard output by default).
void udplink_log_level(int level);
int udplink_current_log_level();
void udplink_set_printf_function(int (*function)(const char* format, ...));
void udplink_printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Called on a failed internal check; the default prints the check and aborts.
void udplink_set_assert_function(void (*function)(const char* condition, const char* function,
                                                  const char* file, int line));
void udplink_assert_failed(const char* condition, const char* function, const char* file, int line);

#define udplink_assert(condition)                                                          \
    do {                                                                                   \
        if (!(condition)) udplink_assert_failed(#condition, __func__, __FILE__, __LINE__); \
    } while (0)

// The same check as an expression that yields whether it held. The hook may
// return, so a check in front of a fixed buffer or table is written
// `if (!udplink_check(...)) return ...;` and refuses the call.
#define udplink_check(condition) \
    ((condition) ? true : (udplink_assert_failed(#condition, __func__, __FILE__, __LINE__), false))

void udplink_random_bytes(uint8_t* data, int bytes);
void udplink_generate_key(uint8_t* key);
void udplink_generate_nonce(uint8_t* nonce);

// Allocator hooks used for packet records and for the server and client objects.
void* udplink_default_allocate_function(void* context, uint64_t bytes);
void udplink_default_free_function(void* context, void* pointer);
