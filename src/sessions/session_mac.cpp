/*
 * Accepts a MAC text of six hex pairs split by '-' and returns its upper-case form.
 */
#include "sessions/session_mac.h"

#include <cctype>

#include "core/str_utils.h"

std::optional<std::string> session_mac_form(std::string text) {
    if (text.size() != 17) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 must be '-', and every other position a hex digit.
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    }
    to_upper(text);
    return text;
}
