/*
 * Checks percent_encode, which keeps unreserved characters and those in also_safe, and turns every
 * other byte, each byte of a multi-byte UTF-8 character included, into '%' and two hex digits
 * whose case hex_case chooses; '&' and '=' are encoded even with "$,;()" allowed.
 */
#include "web/percent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PercentEncode, KeepsOnlyWhatCannotEndTheValue) {
    const struct {
        std::string value;
        std::string also_safe;
        HexCase hex_case;
        std::string encoded;
    } cases[] = {
        {"plain-value_1.0~", "", HexCase::upper, "plain-value_1.0~"},
        {"a b&c=d'$(x)\n`", "", HexCase::upper, "a%20b%26c%3Dd%27%24%28x%29%0A%60"},
        {"host:8080", ":", HexCase::upper, "host:8080"},
        // The redirects' and the directory listings' form.
        {"https://a.b", "$,;()", HexCase::lower, "https%3a%2f%2fa.b"},
        {"._-$,;~()&=\xc3\xa9", "$,;()", HexCase::lower, "._-$,;~()%26%3d%c3%a9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.encoded, percent_encode(c.value, c.also_safe, c.hex_case)) << c.value;
    }
}

}  // namespace
