#include "udplink/udplink.h"

#include <sodium.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int g_initialized = 0;
// At the default level of none, only messages given level 0 pass.
int g_log_level = UDPLINK_LOG_LEVEL_NONE;
int (*g_printf_function)(const char*, ...) = std::printf;

void default_assert_function(const char* condition, const char* function, const char* file,
                             int line) {
    std::printf("assert failed: ( %s ), function %s, file %s, line %d\n", condition, function, file,
                line);
    std::fflush(stdout);
    std::abort();
}

void (*g_assert_function)(const char*, const char*, const char*, int) = default_assert_function;

}  // namespace

int udplink_init() {
    // A second init without a term in between fails the check.
    udplink_assert(!g_initialized);
    // sodium_init returns -1 on failure, and the flag then stays 0.
    if (sodium_init() == -1) return UDPLINK_ERROR;
    g_initialized = 1;
    return UDPLINK_OK;
}

void udplink_term() {
    udplink_assert(g_initialized);
    g_initialized = 0;
}

int udplink_initialized() { return g_initialized; }

void udplink_log_level(int level) { g_log_level = level; }

int udplink_current_log_level() { return g_log_level; }

void udplink_set_printf_function(int (*function)(const char* format, ...)) {
    // A null hook restores std::printf.
    g_printf_function = function ? function : std::printf;
}

void udplink_printf(int level, const char* format, ...) {
    if (level > g_log_level) return;
    // Messages are formatted into 4 KiB, and vsnprintf cuts off a longer one.
    char buffer[4 * 1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The text goes out as the argument of "%s", so a '%' inside it is not read as a format again.
    g_printf_function("%s", buffer);
}

void udplink_set_assert_function(void (*function)(const char* condition, const char* function,
                                                  const char* file, int line)) {
    // A null hook restores the default, which prints the check and aborts.
    g_assert_function = function ? function : default_assert_function;
}

void udplink_assert_failed(const char* condition, const char* function, const char* file,
                           int line) {
    g_assert_function(condition, function, file, line);
}

void udplink_random_bytes(uint8_t* data, int bytes) {
    // The check's hook may return, so a null pointer or a count below 1 ends the call here.
    if (!udplink_check(data) || !udplink_check(bytes > 0)) return;
    randombytes_buf(data, static_cast<size_t>(bytes));
}

void udplink_generate_key(uint8_t* key) { udplink_random_bytes(key, UDPLINK_KEY_BYTES); }

void udplink_generate_nonce(uint8_t* nonce) {
    udplink_random_bytes(nonce, UDPLINK_CONNECT_TOKEN_NONCE_BYTES);
}

// The context is unused, and the uint64_t size is narrowed to size_t.
void* udplink_default_allocate_function(void*, uint64_t bytes) {
    return std::malloc(static_cast<size_t>(bytes));
}

void udplink_default_free_function(void*, void* pointer) { std::free(pointer); }
