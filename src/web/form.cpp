// Form variables and cookies.
#include <cstring>

#include "web/internal.h"

int web_get_var(const char *data, size_t data_len, const char *name, char *dst, size_t dst_size) {
    if (dst == nullptr || dst_size == 0) return -1;
    dst[0] = '\0';
    if (data == nullptr || name == nullptr) return -1;
    size_t name_len = strlen(name);
    const char *e = data + data_len;
    for (const char *p = data; p + name_len < e; p++) {
        if ((p == data || p[-1] == '&') && p[name_len] == '=' &&
            lowercase_nequal(name, p, name_len)) {
            p += name_len + 1;
            const char *s = static_cast<const char *>(memchr(p, '&', static_cast<size_t>(e - p)));
            if (s == nullptr) s = e;
            if (static_cast<size_t>(s - p) >= dst_size) return -1;
            return url_decode(p, static_cast<int>(s - p), dst, static_cast<int>(dst_size), 1);
        }
    }
    return -1;
}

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
