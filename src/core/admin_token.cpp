#include "core/admin_token.h"

#include <sys/random.h>

#include <cerrno>

#include "core/guarded.h"

namespace {

constexpr size_t TOKEN_BYTES = 16;

Guarded<std::string>& token_now() {
    static Guarded<std::string> token;
    return token;
}

bool fill_random(unsigned char* buffer, size_t len) {
    size_t filled = 0;
    while (filled < len) {
        const ssize_t n = getrandom(buffer + filled, len - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void admin_token_renew() {
    unsigned char bytes[TOKEN_BYTES];
    std::string token;
    if (fill_random(bytes, sizeof bytes)) {
        for (unsigned char b : bytes) {
            token += "0123456789abcdef"[b >> 4];
            token += "0123456789abcdef"[b & 15];
        }
    }
    token_now().set(token);
}

std::string admin_token() { return token_now().get(); }

bool admin_token_matches(const std::string& presented) {
    const std::string token = admin_token();
    if (token.empty() || presented.size() != token.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(token[i] ^ presented[i]);
    }
    return difference == 0;
}
