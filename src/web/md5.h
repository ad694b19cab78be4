// MD5 message digest (RFC 1321), the web server's own copy.
#pragma once

#include <cstddef>
#include <cstdint>

struct WebMd5 {
    uint32_t state[4];
    uint64_t length_bits;
    unsigned char block[64];
    size_t block_used;
};

void web_md5_init(WebMd5 *ctx);
void web_md5_update(WebMd5 *ctx, const void *data, size_t len);
void web_md5_final(WebMd5 *ctx, unsigned char digest[16]);
