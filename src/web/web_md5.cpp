/*
 * Feeds each string of the null-ended argument list to one MD5 context in order, then writes each
 * digest byte as two hex digits, high nibble first.
 */
#include <cstdarg>
#include <cstring>

#include "md5/md5.h"
#include "web/webserver.h"

void web_md5(char out[33], ...) {
    Md5Context ctx;
    md5_init(ctx);
    va_list ap;
    va_start(ap, out);
    while (const char *s = va_arg(ap, const char *)) md5_update(ctx, s, strlen(s));
    va_end(ap);
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_final(ctx, digest);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < MD5_DIGEST_SIZE; i++) {
        out[i * 2] = kHex[digest[i] >> 4];
        out[i * 2 + 1] = kHex[digest[i] & 0xf];
    }
    out[32] = '\0';
}
