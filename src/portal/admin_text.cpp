/*
 * Builds escaped texts for the read endpoints: JSON string contents, a percent-encoded redirect
 * URL of at most 127 characters, the API values object, and comma-ended pieces of a long answer.
 */
#include "portal/admin_text.h"

#include <cstdio>

#include "web/percent.h"

namespace {

constexpr size_t REDIRECT_URL_MAX = 127;

}  // namespace

std::string json_escaped(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[7];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string redirect_url_encoded(const std::string& url) {
    std::string out;
    for (const char& c : url) {
        const std::string piece = percent_encode(std::string_view(&c, 1), "$,;()", HexCase::lower);
        // Example: with 126 characters written, "%2f" is skipped while a later plain character can
        // still fill place 127.
        if (out.size() + piece.size() > REDIRECT_URL_MAX) {
            // A plain character that does not fit ends the text; an escape is left out.
            if (piece.size() == 1) break;
            continue;
        }
        out += piece;
    }
    return out;
}

std::string api_values_json(const Settings& s) {
    return "{\"api_key\":\"" + json_escaped(s.api_key) + "\",\"api_net_plan\":\"" +
           json_escaped(s.api_net_plan) + "\",\"api_net_plan_name\":\"" +
           json_escaped(s.api_net_plan_name) + "\",\"api_url\":\"" + json_escaped(s.api_url) +
           "\",\"api_show_connect\":\"" + std::to_string(s.api_show_connect) + "\"}";
}

std::vector<std::string> pieces_at_commas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        // Each piece keeps its comma: "a,b" gives "a," and "b", and an empty text gives no pieces.
        const size_t end = comma == std::string::npos ? text.size() : comma + 1;
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}
