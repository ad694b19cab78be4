/*
 * Builds the raw HTTP responses of the administration interface and reads what admin requests
 * carry: query variables, cookies and the Origin header. Each response is one whole string (status
 * line, headers and body) that callers hand to request.answer. The token checks take "sessauth"
 * from the query or from the cookie with a size bound of 33, and leave the comparison itself to
 * admin_token_matches.
 */
#include "portal/admin_http.h"

#include <algorithm>

#include "core/admin_token.h"
#include "core/network_constants.h"
#include "core/str_utils.h"
#include "web/webserver.h"

namespace {

constexpr const char* JSON_HEAD = "HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\n";
// Room for 32 characters and a terminator; in admin_cookie a value of 33 characters or more comes
// back empty.
constexpr size_t TOKEN_SIZE = 33;

// Strips blanks and tabs at both ends: "  id \t" gives "id", and text of blanks only gives "".
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string admin_text(std::string_view body) { return JSON_HEAD + std::string(body); }

std::string admin_number(long long value) { return JSON_HEAD + std::to_string(value); }

std::string admin_json_with_length(std::string_view body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string admin_to_login_redirect() {
    return "HTTP/1.1 302 Found\r\nSet-Cookie: for_login=yes\r\nLocation: /login.htm\r\n\r\n";
}

std::string admin_logged_in_redirect(const std::string& token) {
    return "HTTP/1.1 302 Found\r\nSet-Cookie: for_login=no\r\nSet-Cookie: sessauth=" + token +
           "; HttpOnly; SameSite=Strict\r\nLocation: /admin.htm\r\n\r\n";
}

std::string admin_page_response(const std::string& page) {
    std::string response = "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\n\r\n";
    size_t start = 0;
    // Splits on '\n' and ends each piece with "\r\n": "a\nb" gives "a\r\nb\r\n", while "a\n" gives
    // only "a\r\n" because the loop stops when start reaches the end. An empty page yields the
    // head alone.
    while (start < page.size()) {
        size_t end = page.find('\n', start);
        if (end == std::string::npos) end = page.size();
        response.append(page, start, end - start);
        response += "\r\n";
        start = end + 1;
    }
    return response;
}

std::optional<std::string> admin_query_value(const PortalRequest& request, const char* name,
                                             size_t size) {
    std::string value(size, '\0');
    const int length =
        web_get_var(request.query.data(), request.query.size(), name, value.data(), size);
    // A negative length from web_get_var means the variable could not be had; otherwise the buffer
    // is cut to the decoded length.
    if (length < 0) return std::nullopt;
    value.resize(static_cast<size_t>(length));
    return value;
}

bool admin_query_has_line_break(const PortalRequest& request) {
    // Works on a lower-cased copy, so "%0A" and "%0D" are caught as well as "%0a" and "%0d".
    std::string query = request.query;
    to_lower(query);
    return query.find_first_of("\r\n") != std::string::npos ||
           query.find("%0a") != std::string::npos || query.find("%0d") != std::string::npos;
}

bool admin_query_authorised(const PortalRequest& request) {
    const std::optional<std::string> presented = admin_query_value(request, "sessauth", TOKEN_SIZE);
    return presented && admin_token_matches(*presented);
}

bool admin_from_foreign_page(const PortalRequest& request) {
    const std::string* origin = portal_header(request, "ORIGIN");
    // Without an Origin header the request is not called foreign.
    if (!origin) return false;
    const std::string own[] = {
        std::string("http://") + ADMIN_ADDRESS,
        std::string("http://") + LAN_GATEWAY_ADDRESS + ":" + std::to_string(ADMIN_PORT),
    };
    // Exact string match against both own origins, so a different scheme, a different port or a
    // trailing slash counts as foreign.
    return std::find(std::begin(own), std::end(own), *origin) == std::end(own);
}

std::optional<std::string> admin_cookie(const PortalRequest& request, const std::string& name,
                                        size_t size) {
    const std::string* header = portal_header(request, "COOKIE");
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    // Walks the "name=value" pieces split at ';'; the first piece whose trimmed name matches
    // decides, and later ones are not looked at. For "a=1; sessauth=\"abc\"" the value is "abc".
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view piece = rest.substr(0, end);
        const size_t equals = piece.find('=');
        if (equals != std::string_view::npos && trimmed(piece.substr(0, equals)) == name) {
            std::string value = trimmed(piece.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            // A value that is too long comes back empty rather than as none, so the caller still
            // sees that the cookie was present.
            if (value.size() >= size) value.clear();
            return value;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

bool admin_cookie_authorised(const PortalRequest& request) {
    const std::optional<std::string> cookie = admin_cookie(request, "sessauth", TOKEN_SIZE);
    return cookie && admin_token_matches(*cookie);
}
