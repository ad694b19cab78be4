/*
 * Replaces each of & < > " ' with its character reference for HTML, and tests whether a URL begins
 * with an http or https scheme, ignoring case.
 */
#include "portal/portal_text.h"

#include <strings.h>

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool is_web_url(std::string_view url) {
    auto starts = [&](std::string_view scheme) {
        return url.size() > scheme.size() &&
               strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
    };
    return starts("http://") || starts("https://");
}
