/*
 * Implements MD5 and HMAC-MD5 over an incremental context. md5_update fills the 64-byte block
 * buffer and runs transform on each full block; total_bytes modulo 64 tells how much of the buffer
 * is in use. md5_final pads to 56 modulo 64, appends the bit count, and reads the digest out of
 * state. md5 and hmac_md5 call init, update and final in that order, which any other user of a
 * context must also keep.
 */
#include "md5/md5.h"

#include <cstring>

namespace {

// One constant per step, added in step i of transform.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation per step: four values repeated within each of the four 16-step rounds.
constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::uint32_t rotate_left(std::uint32_t value, unsigned count) {
    // count lies between 4 and 23 here, so neither shift reaches 32.
    return (value << count) | (value >> (32 - count));
}

void transform(std::uint32_t state[4], const unsigned char block[64]) {
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        // Words are read little-endian: bytes 01 02 03 04 give 0x04030201.
        words[i] = std::uint32_t(block[i * 4]) | std::uint32_t(block[i * 4 + 1]) << 8 |
                   std::uint32_t(block[i * 4 + 2]) << 16 | std::uint32_t(block[i * 4 + 3]) << 24;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t mixed;
        unsigned index;
        if (i < 16) {
            mixed = (b & c) | (~b & d);
            index = i;
        } else if (i < 32) {
            mixed = (d & b) | (~d & c);
            // Each round reads the 16 words in its own order; at i=17 this gives (85+1)%16, word
            // 6.
            index = (5 * i + 1) % 16;
        } else if (i < 48) {
            mixed = b ^ c ^ d;
            index = (3 * i + 5) % 16;
        } else {
            mixed = c ^ (b | ~d);
            index = (7 * i) % 16;
        }
        // The four registers rotate one place each step, and b takes the newly mixed value.
        const std::uint32_t next_d = c;
        c = b;
        b = b + rotate_left(a + mixed + kSine[i] + words[index], kShift[i]);
        a = d;
        d = next_d;
    }
    // Adding the block's result to the incoming state chains each block onto the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_init(Md5Context& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.total_bytes = 0;
}

void md5_update(Md5Context& context, const void* data, std::size_t size) {
    if (size == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t used = context.total_bytes % 64;
    context.total_bytes += size;
    if (used != 0) {
        // With 50 bytes buffered and 20 given, 14 complete the block, which is transformed, and
        // the other 6 start the next buffer.
        const std::size_t take = size < 64 - used ? size : 64 - used;
        std::memcpy(context.block + used, bytes, take);
        bytes += take;
        size -= take;
        if (used + take < 64) return;
        transform(context.state, context.block);
    }
    for (; size >= 64; bytes += 64, size -= 64) transform(context.state, bytes);
    if (size != 0) std::memcpy(context.block, bytes, size);
}

void md5_final(Md5Context& context, unsigned char digest[MD5_DIGEST_SIZE]) {
    const std::uint64_t bit_count = context.total_bytes * 8;
    static const unsigned char padding[64] = {0x80};
    const std::size_t used = context.total_bytes % 64;
    // Padding ends at 56 modulo 64. With 10 bytes used, 46 are added (one 0x80, then zeros); with
    // 60 used, 60 are added, so the total reaches 120.
    md5_update(context, padding, used < 56 ? 56 - used : 120 - used);
    unsigned char length_bytes[8];
    // The bit count is appended little-endian. Those 8 bytes complete the buffered block, so the
    // last update transforms it.
    for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<unsigned char>(bit_count >> (8 * i));
    md5_update(context, length_bytes, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[i * 4 + j] = static_cast<unsigned char>(context.state[i] >> (8 * j));
        }
    }
}

void md5(const void* data, std::size_t size, unsigned char digest[MD5_DIGEST_SIZE]) {
    Md5Context context;
    md5_init(context);
    md5_update(context, data, size);
    md5_final(context, digest);
}

void hmac_md5(const void* key, std::size_t key_size, const void* data, std::size_t size,
              unsigned char digest[MD5_DIGEST_SIZE]) {
    unsigned char key_block[64] = {};
    // Keys of up to 64 bytes are zero-filled to the block size. A longer key is replaced by its
    // 16-byte digest, which is zero-filled the same way.
    if (key_size > 64) {
        md5(key, key_size, key_block);
    } else {
        std::memcpy(key_block, key, key_size);
    }
    unsigned char inner_pad[64], outer_pad[64];
    for (int i = 0; i < 64; ++i) {
        inner_pad[i] = key_block[i] ^ 0x36;
        outer_pad[i] = key_block[i] ^ 0x5c;
    }
    unsigned char inner_digest[MD5_DIGEST_SIZE];
    Md5Context context;
    md5_init(context);
    md5_update(context, inner_pad, 64);
    md5_update(context, data, size);
    md5_final(context, inner_digest);
    md5_init(context);
    md5_update(context, outer_pad, 64);
    md5_update(context, inner_digest, MD5_DIGEST_SIZE);
    md5_final(context, digest);
}
