/*
 * Builds the encoded copy byte by byte: unreserved and also_safe bytes pass unchanged, and any
 * other becomes '%' plus two hex digits, high nibble first, so a space gives "%20".
 */
#include "web/percent.h"

#include <cctype>

std::string percent_encode(std::string_view value, std::string_view also_safe, HexCase hex_case) {
    const char *hex = hex_case == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            also_safe.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
