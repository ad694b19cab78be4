/*
 * Holds the single admin token and the monotonic time of its last use in one function-local
 * static, each read and write under its mutex. Renewal draws a fresh hex text and restarts the
 * idle clock. Matching checks emptiness first, then idleness against the configured idle seconds,
 * then the text; only a match moves the last-use time forward.
 */
#include "core/admin_token.h"

#include <cstdint>
#include <mutex>

#include "core/env.h"
#include "core/random_text.h"
#include "core/settings.h"

namespace {

constexpr size_t TOKEN_CHARS = 32;

struct Token {
    std::mutex mutex;
    std::string text;
    std::int64_t last_use_ms = 0;
};

Token& token_now() {
    static Token token;
    return token;
}

std::int64_t idle_limit_ms() {
    std::shared_ptr<const Settings> settings = current_settings();
    // When no settings are loaded yet, the defaults of a fresh Settings give the idle seconds.
    return std::int64_t{1000} * admin_idle_seconds(settings ? *settings : Settings{});
}

// Visits every character whatever differs, so the time taken depends only on the length, not on
// where the texts first differ.
bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace

void admin_token_renew() {
    // A failed draw leaves the token empty, and the empty check in matching then refuses
    // everything.
    std::string text = random_text(TOKEN_CHARS, HEX_DIGITS).value_or("");
    Token& token = token_now();
    std::lock_guard<std::mutex> lock(token.mutex);
    token.text = std::move(text);
    token.last_use_ms = env().monotonic_ms();
}

void admin_token_end() {
    Token& token = token_now();
    std::lock_guard<std::mutex> lock(token.mutex);
    token.text.clear();
}

std::string admin_token() {
    Token& token = token_now();
    std::lock_guard<std::mutex> lock(token.mutex);
    return token.text;
}

bool admin_token_matches(const std::string& presented) {
    const std::int64_t limit = idle_limit_ms();
    const std::int64_t now = env().monotonic_ms();
    Token& token = token_now();
    std::lock_guard<std::mutex> lock(token.mutex);
    if (token.text.empty()) return false;
    // An idle token is cleared here, so it stays ended even if a later call would fall inside the
    // limit.
    if (now - token.last_use_ms > limit) {
        token.text.clear();
        return false;
    }
    if (!same_text(token.text, presented)) return false;
    token.last_use_ms = now;
    return true;
}
