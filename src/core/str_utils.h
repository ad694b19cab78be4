// Small text operations shared by the daemon's subsystems.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Dotted quad: exactly four non-empty pieces between dots (empty pieces are
// skipped), each all decimal digits and at most 255. The whole text is
// judged, so a valid text holds only digits and dots and is safe in a
// shell command.
bool ipv4_valid(const std::string& text);

struct UrlHostPort {
    std::string host;
    int port = 0;
    size_t path_offset = 0;  // of the first "/" after the host, or the URL's length
};
// "http://" (port 80) or "https://" (port 443) URLs only. The host runs to
// the first "/" or to a ":" before it, followed by a decimal port. None for
// another scheme, an unreadable port, or a host longer than host_size-1.
std::optional<UrlHostPort> url_host_port(const std::string& url, size_t host_size);

// No carriage return and no newline but a final one: the text cannot add
// lines of its own to a line-based file.
bool is_one_line(const std::string& text);

// The text with every control character (below 0x20, and 0x7f) as '?', so
// that a value from a client cannot add lines or escapes to a log record.
std::string printable(std::string_view text);

// Removes blanks, tabs, carriage returns and newlines.
void strip_whitespace(std::string& text);
void to_lower(std::string& text);
void to_upper(std::string& text);
// Replaces every `from` by `to`; returns how many were replaced.
int replace_char(std::string& text, char from, char to);
std::string replace_all(const std::string& text, const std::string& from, const std::string& to);
// Pieces between any of the delimiter characters; empty pieces are skipped.
std::vector<std::string> split(const std::string& text, const std::string& delimiters);

// The value unchanged when it holds only characters that mean nothing to the
// shell; otherwise single-quoted so the shell takes it literally.
std::string shell_quote(const std::string& value);
