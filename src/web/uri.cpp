// The URI of a request: query split, %-decoding and clean-up.
#include <cstring>

#include "web/parse.h"

// Works in place: after each copied slash it drops further slashes and each ".." that follows, so
// "/a//../b" becomes "/a/b".
void remove_double_dots_and_double_slashes(char *s) {
    char *p = s;
    while (*s != '\0') {
        *p++ = *s++;
        if (s[-1] == '/') {
            for (;;) {
                while (*s == '/') s++;
                if (s[0] == '.' && s[1] == '.') {
                    s += 2;
                } else {
                    break;
                }
            }
        }
    }
    *p = '\0';
}

void normalise_request_uri(web_request_info *ri) {
    if (char *q = strchr(ri->uri, '?')) {
        *q = '\0';
        ri->query_string = q + 1;
    }
    int uri_len = static_cast<int>(strlen(ri->uri));
    // Cleaned after decoding so that escaped dots and slashes are dropped too; the query was cut
    // off first, so an escaped ? stays in the path.
    url_decode(ri->uri, uri_len, ri->uri, uri_len + 1, 0);
    remove_double_dots_and_double_slashes(ri->uri);
}
