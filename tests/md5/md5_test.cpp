/*
 * Checks the MD5 one-shot function, its incremental init/update/final interface and HMAC-MD5
 * against fixed digests written as lower-case hex. Twelve one-shot inputs are compared first. Then
 * one 300-byte input is fed in pieces of six sizes, and each result must equal its one-shot
 * digest. Four HMAC cases come last. hex() turns the MD5_DIGEST_SIZE raw bytes into text so that a
 * mismatch prints readably.
 */
#include "md5/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hex_text.h"

namespace {

std::string hex(const unsigned char* digest) { return hex_text(digest, MD5_DIGEST_SIZE); }

TEST(Md5, MatchesKnownDigests) {
    const struct {
        std::string input;
        std::string digest;
    } cases[] = {
        // The reference suite of the MD5 definition.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths around the 56- and 64-byte padding boundaries.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& c : cases) {
        unsigned char digest[MD5_DIGEST_SIZE];
        md5(c.input.data(), c.input.size(), digest);
        // The message names the input and its length, so a failure among the boundary cases shows
        // which length broke.
        EXPECT_EQ(c.digest, hex(digest)) << '"' << c.input << "\" (" << c.input.size() << " bytes)";
    }
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
    std::string input;
    // Casting i * 7 to char wraps modulo 256, giving many different byte values instead of one
    // repeated letter; for example, i = 40 gives 280, stored as 24.
    for (int i = 0; i < 300; ++i) input += static_cast<char>(i * 7);
    unsigned char whole[MD5_DIGEST_SIZE];
    md5(input.data(), input.size(), whole);
    // The piece sizes fall on both sides of the 64-byte block: 63, 64, 65 and 128, plus the odd
    // sizes 1 and 3.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 128u}) {
        Md5Context context;
        md5_init(context);
        for (std::size_t at = 0; at < input.size(); at += piece) {
            // min shortens the last piece; with pieces of 64 over 300 bytes, four full pieces are
            // followed by one of 44.
            md5_update(context, input.data() + at, std::min(piece, input.size() - at));
        }
        unsigned char digest[MD5_DIGEST_SIZE];
        md5_final(context, digest);
        EXPECT_EQ(hex(whole), hex(digest)) << "pieces of " << piece;
    }
}

TEST(HmacMd5, MatchesPublishedVectors) {
    const struct {
        std::string key;
        std::string data;
        std::string digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        // A key longer than a block is hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const auto& c : cases) {
        unsigned char digest[MD5_DIGEST_SIZE];
        hmac_md5(c.key.data(), c.key.size(), c.data.data(), c.data.size(), digest);
        EXPECT_EQ(c.digest, hex(digest)) << c.data;
    }
}

}  // namespace
