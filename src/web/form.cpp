// Form variables.
#include <cstring>

#include "web/parse.h"

// Finds name at the start of data or right after an '&', followed by '=', comparing
// case-insensitively. It then URL-decodes the value into dst. dst is emptied first, and -1 means
// not found or too long.
int web_get_var(const char *data, size_t data_len, const char *name, char *dst, size_t dst_size) {
    if (dst == nullptr || dst_size == 0) return -1;
    dst[0] = '\0';
    if (data == nullptr || name == nullptr) return -1;
    size_t name_len = strlen(name);
    const char *e = data + data_len;
    // Stops while p[name_len] is still inside data, so the '=' test never reads past e.
    for (const char *p = data; p + name_len < e; p++) {
        if ((p == data || p[-1] == '&') && p[name_len] == '=' &&
            lowercase_nequal(name, p, name_len)) {
            p += name_len + 1;
            const char *s = static_cast<const char *>(memchr(p, '&', static_cast<size_t>(e - p)));
            if (s == nullptr) s = e;
            // Checked on the encoded length: a value of dst_size or more encoded bytes is refused.
            if (static_cast<size_t>(s - p) >= dst_size) return -1;
            return url_decode(p, static_cast<int>(s - p), dst, static_cast<int>(dst_size), 1);
        }
    }
    return -1;
}
