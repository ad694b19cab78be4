// MD5 and HMAC-MD5 (RFC 1321, RFC 2104) for the RADIUS authenticators and the
// web server's digest check. Plain incremental context so that a digest can be
// taken over several pieces without copying them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t MD5_DIGEST_SIZE = 16;

struct Md5Context {
    std::uint32_t state[4];
    std::uint64_t total_bytes;
    unsigned char block[64];
};

void md5_init(Md5Context& context);
void md5_update(Md5Context& context, const void* data, std::size_t size);
void md5_final(Md5Context& context, unsigned char digest[MD5_DIGEST_SIZE]);
void md5(const void* data, std::size_t size, unsigned char digest[MD5_DIGEST_SIZE]);

// Keys longer than 64 bytes are first replaced by their MD5.
void hmac_md5(const void* key, std::size_t key_size, const void* data, std::size_t size,
              unsigned char digest[MD5_DIGEST_SIZE]);
