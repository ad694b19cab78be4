// Finding the end of a request head and splitting it into its fields.
#include <cctype>
#include <cstring>

#include "web/parse.h"

namespace {

// Compared case-sensitively, so "get" is not a valid method.
constexpr const char *kMethods[] = {"GET", "POST",   "HEAD",    "CONNECT",
                                    "PUT", "DELETE", "OPTIONS", "PROPFIND"};

bool is_valid_http_method(const char *method) {
    for (const char *m : kMethods) {
        if (strcmp(m, method) == 0) return true;
    }
    return false;
}

// False for a line without ':' or with an empty name: such a line would
// otherwise run into the next header's name.
bool parse_http_headers(char **buf, web_request_info *ri) {
    // At most WEB_MAX_HEADERS lines are stored, and num_headers counts those parsed.
    for (int i = 0; i < WEB_MAX_HEADERS && **buf != '\0'; i++) {
        size_t line_len = strcspn(*buf, "\r\n");
        const char *colon = static_cast<const char *>(memchr(*buf, ':', line_len));
        if (colon == nullptr || colon == *buf) return false;
        // The name ends at ':' with the spaces after it cleared. The value runs to the line end,
        // and the trailing CR/LF are cleared so buf moves to the next line.
        ri->http_headers[i].name = skip_quoted(buf, ":", " ", 0);
        ri->http_headers[i].value = skip_quoted(buf, "\r\n", " \r\n", 0);
        ri->num_headers = i + 1;
    }
    return true;
}

}  // namespace

// Counts the head through its blank line, accepting "\n\n" or "\n\r\n". For "GET /
// HTTP/1.1\r\n\r\n", the '\n' at 15 is followed by '\r','\n', giving 18.
int get_request_len(const char *buf, int buflen) {
    for (int i = 0; i < buflen; i++) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7f) return -1;
        if (c == '\n' && i + 1 < buflen) {
            if (buf[i + 1] == '\n') return i + 2;
            if (buf[i + 1] == '\r' && i + 2 < buflen && buf[i + 2] == '\n') return i + 3;
        }
    }
    return 0;
}

// Splits the NUL-terminated head in place; every field in ri points into buf.
int parse_http_request(char *buf, web_request_info *ri) {
    while (*buf != '\0' && isspace(static_cast<unsigned char>(*buf))) buf++;
    ri->request_method = skip_quoted(&buf, " ", " ", 0);
    ri->uri = skip_quoted(&buf, " ", " ", 0);
    ri->http_version = skip_quoted(&buf, "\r\n", "\r\n", 0);
    if (!is_valid_http_method(ri->request_method) || strncmp(ri->http_version, "HTTP/", 5) != 0) {
        return 0;
    }
    // Drops "HTTP/" so the version reads "1.0" or "1.1".
    ri->http_version += 5;
    return parse_http_headers(&buf, ri) ? 1 : 0;
}
