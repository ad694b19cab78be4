/*
 * Checks MAC address text and rewrites it as iptables' MAC match takes it, such as
 * "AA-BB-CC-00-11-22" into "aa:bb:cc:00:11:22".
 */
#include "firewall/mac_address.h"

#include <cctype>

namespace {

bool all_hex(const std::string& text) {
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

bool mac_valid(const std::string& text) {
    if (text.size() == 12) return all_hex(text);
    if (text.size() != 17) return false;
    char separator = text[2];
    if (separator != ':' && separator != '-') return false;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 must repeat the separator found at position 2.
        if (i % 3 == 2) {
            if (text[i] != separator) return false;
        } else {
            digits += text[i];
        }
    }
    return all_hex(digits);
}

std::optional<std::string> mac_match_text(const std::string& text) {
    if (!mac_valid(text)) return std::nullopt;
    std::string digits;
    // After validation the separators are the only non-hex characters, so exactly twelve digits
    // remain.
    for (char c : text) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            digits += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
    }
    std::string match;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0) match += ':';
        match += digits.substr(i, 2);
    }
    return match;
}
