#include "core/random_text.h"

#include <sys/random.h>

#include <cerrno>

namespace {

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

std::optional<std::string> random_text(size_t length, std::string_view alphabet) {
    if (alphabet.size() < 2 || alphabet.size() > 256) return std::nullopt;
    // Bytes at or above the last whole multiple of the alphabet's size are
    // drawn again, so that no character comes up more often than another.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string text;
    unsigned char bytes[64];
    while (text.size() < length) {
        if (!fill_random(bytes, sizeof bytes)) return std::nullopt;
        for (unsigned char b : bytes) {
            if (b < limit && text.size() < length) text += alphabet[b % alphabet.size()];
        }
    }
    return text;
}
