// Bytes as lower-case hexadecimal text, to compare digests with published ones.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

inline std::string hex_text(const unsigned char* bytes, std::size_t size) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}
