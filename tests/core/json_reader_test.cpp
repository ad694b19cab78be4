/*
 * Checks json_parse, which turns the whole text into one JsonValue tree or gives nullopt, together
 * with the value's member lookups and unsigned_value. Objects keep their members in source order,
 * numbers keep their source text, and string escapes come out as UTF-8 bytes.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonParse, ReadsNestedValuesInOrder) {
    const std::optional<JsonValue> v = json_parse(
        R"( {"a": [1, "x\"y\u00e9\ud83d\ude00", true, null, {"b": -0.5e+3}], "c": false} )");
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(2u, v->members.size());
    EXPECT_EQ("a", v->members[0].key);
    const JsonValue* a = v->member("a");
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(5u, a->items.size());
    EXPECT_EQ(1u, a->items[0].unsigned_value());
    EXPECT_EQ("x\"y\xc3\xa9\xf0\x9f\x98\x80", a->items[1].text);
    EXPECT_TRUE(a->items[2].boolean);
    EXPECT_EQ(JsonValue::Kind::null, a->items[3].kind);
    EXPECT_EQ("-0.5e+3", a->items[4].member("b")->text);
    EXPECT_EQ(JsonValue::Kind::boolean, v->member("c")->kind);
    EXPECT_EQ(nullptr, v->member("d"));
    // string_member gives nullopt when the member exists but is not a string, as "a" holds an
    // array.
    EXPECT_EQ(std::nullopt, v->string_member("a"));
}

TEST(JsonParse, RefusesAnythingButOneWellFormedValue) {
    const char* refused[] = {
        "",
        "{",
        "[1,]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "[1] [2]",
        "01",
        "1.",
        "-",
        "+1",
        "tru",
        "\"open",
        "\"tab\there\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u0000\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
    };
    // Each text breaks one rule: trailing commas, unquoted keys, two top-level values, leading
    // zeros, bare signs or dots, raw control characters, unknown or short escapes, an escaped NUL,
    // or an unpaired surrogate.
    for (const char* text : refused) EXPECT_EQ(std::nullopt, json_parse(text)) << text;
}

TEST(JsonParse, RefusesNestingBeyondTheLimit) {
    // JSON_MAX_DEPTH nested arrays parse and one more level is refused, so the limit counts levels
    // inclusively.
    const std::string deep =
        std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']');
    EXPECT_EQ(std::nullopt, json_parse(deep));
    const std::string fits = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
    EXPECT_TRUE(json_parse(fits).has_value());
}

TEST(JsonValueNumbers, UnsignedOnlyForPlainDigitsThatFit) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\"7\"", std::nullopt},
    };
    // Only plain digits that fit in 64 bits convert: UINT64_MAX does, one more does not, and a
    // sign, fraction, exponent or quoted number gives nullopt.
    for (const Case& c : cases) {
        const std::optional<JsonValue> v = json_parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(c.value, v->unsigned_value()) << c.text;
    }
}

}  // namespace
