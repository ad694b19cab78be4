// Cookies of the request.
#include <cstring>

#include "web/internal.h"

// Returns the value length plus one, 0 when there is no Cookie header, and -1 when the name is
// empty, not found, or the value does not fit. For "a=1; b=2" and name "b", dst gets "2" and the
// result is 2.
int web_get_cookie(const web_connection *conn, const char *name, char *dst, size_t dst_size) {
    if (dst == nullptr || dst_size == 0) return -1;
    dst[0] = '\0';
    const char *s = web_get_header(conn, "Cookie");
    if (s == nullptr) return 0;
    size_t name_len = strlen(name);
    if (name_len == 0) return -1;
    const char *end = s + strlen(s);
    for (; (s = strstr(s, name)) != nullptr; s += name_len) {
        if (s[name_len] != '=') continue;
        s += name_len + 1;
        const char *p = strchr(s, ' ');
        if (p == nullptr) p = end;
        // A trailing ';' is dropped, then surrounding double quotes are stripped when the value
        // holds at least two characters.
        if (p > s && p[-1] == ';') p--;
        if (*s == '"' && p - s > 1 && p[-1] == '"') {
            s++;
            p--;
        }
        size_t len = static_cast<size_t>(p - s);
        if (len >= dst_size) return -1;
        memcpy(dst, s, len);
        dst[len] = '\0';
        return static_cast<int>(len) + 1;
    }
    return -1;
}
