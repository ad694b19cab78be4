/*
 * Holds stateless text helpers: checks for dotted quads and URLs, control-character and line
 * checks, in-place case and character edits, splitting, and quoting for the shell.
 */
#include "core/str_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

bool ipv4_valid(const std::string& text) {
    std::vector<std::string> pieces = split(text, ".");
    if (pieces.size() != 4) return false;
    for (const std::string& piece : pieces) {
        if (!std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return isdigit(c); }))
            return false;
        // Leading zeros pass ("001" is 1), and an overlong run of digits saturates strtoul far
        // above 255, so it fails.
        if (strtoul(piece.c_str(), nullptr, 10) > 255) return false;
    }
    return true;
}

std::optional<UrlHostPort> url_host_port(const std::string& url, size_t host_size) {
    UrlHostPort parts;
    size_t start;
    if (url.rfind("http://", 0) == 0) {
        start = 7;
        parts.port = 80;
    } else if (url.rfind("https://", 0) == 0) {
        start = 8;
        parts.port = 443;
    } else {
        return std::nullopt;
    }
    size_t slash = url.find('/', start);
    size_t colon = url.find(':', start);
    size_t host_end = slash == std::string::npos ? url.size() : slash;
    if (colon != std::string::npos && colon < host_end) {
        const char* digits = url.c_str() + colon + 1;
        if (!isdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
        // strtol reads only the leading digits, so "8080x" gives 8080.
        parts.port = static_cast<int>(strtol(digits, nullptr, 10));
        host_end = colon;
    }
    // The +1 keeps room for a terminating byte, so a host_size of 16 allows 15 characters. An
    // empty host passes.
    if (host_end - start + 1 > host_size) return std::nullopt;
    parts.host = url.substr(start, host_end - start);
    parts.path_offset = slash == std::string::npos ? url.size() : slash;
    return parts;
}

std::string printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above are kept, so UTF-8 text passes unchanged.
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return shown;
}

bool is_one_line(const std::string& text) {
    // Only a newline in the last position is allowed: "a\n" and "" pass, while "a\nb" and "\n\n"
    // fail.
    size_t newline = text.find('\n');
    return text.find('\r') == std::string::npos &&
           (newline == std::string::npos || newline == text.size() - 1);
}

void strip_whitespace(std::string& text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

void to_lower(std::string& text) {
    // The cast to unsigned char keeps tolower defined for bytes above 0x7f.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

void to_upper(std::string& text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

int replace_char(std::string& text, char from, char to) {
    int count = 0;
    for (char& c : text) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

std::string replace_all(const std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would match at the same position forever, so the text is returned unchanged.
    if (from.empty()) return text;
    std::string result;
    size_t start = 0;
    for (size_t found; (found = text.find(from, start)) != std::string::npos;
         start = found + from.size()) {
        result.append(text, start, found - start).append(to);
    }
    return result.append(text, start);
}

std::vector<std::string> split(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // `<=` lets the final piece after the last delimiter be read. split("a,,b", ",") gives {"a",
    // "b"}.
    while (start <= text.size()) {
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string shell_quote(const std::string& value) {
    auto plain = [](unsigned char c) { return isalnum(c) || strchr("._-/:@+,%=", c) != nullptr; };
    if (std::all_of(value.begin(), value.end(), plain)) return value;
    // A quote closes, is escaped and reopens: it's becomes 'it'\''s'.
    return "'" + replace_all(value, "'", "'\\''") + "'";
}
