/*
 * Checks web_md5, which writes a 32-digit hex digest and a terminator into a 33-byte buffer from a
 * list of strings ended by a null pointer. The cases compare its output with the standard
 * reference inputs, show that splitting the input into pieces does not change the digest, and try
 * lengths on each side of the block padding limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "web/webserver.h"

namespace {

struct Vector {
    const char *input;
    const char *digest;
};

// The reference suite of the MD5 definition.
constexpr Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(WebMd5, ReferenceVectors) {
    for (const auto &v : kVectors) {
        char out[33];
        // The null pointer ends the variadic list; it is cast so that a pointer, not an integer,
        // is passed through the ellipsis.
        web_md5(out, v.input, static_cast<const char *>(nullptr));
        EXPECT_STREQ(v.digest, out) << "input \"" << v.input << "\"";
    }
}

TEST(WebMd5, HashesTheConcatenationOfItsArguments) {
    char whole[33], pieces[33], none[33];
    web_md5(whole, "user:realm:secret", static_cast<const char *>(nullptr));
    // An empty piece adds nothing, so these seven pieces hash exactly like the one joined string
    // above.
    web_md5(pieces, "user", ":", "realm", ":", "", "secret", static_cast<const char *>(nullptr));
    // With no string before the terminator the digest is that of empty input.
    web_md5(none, static_cast<const char *>(nullptr));
    EXPECT_STREQ(whole, pieces);
    EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", none);
}

// Lengths around the 56- and 64-byte padding boundaries.
TEST(WebMd5, PaddingBoundaries) {
    // A 55-byte message still fits its padding byte and 8-byte length into one 64-byte block
    // (55+1+8 = 64); from 56 bytes a second block is needed, and 64 and 65 cross a full block.
    const std::pair<size_t, const char *> cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto &[len, digest] : cases) {
        std::string input(len, 'a');
        char out[33];
        web_md5(out, input.c_str(), static_cast<const char *>(nullptr));
        EXPECT_STREQ(digest, out) << len;
    }
}

}  // namespace
