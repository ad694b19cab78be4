// Reads JSON that a tool printed (nft -j). The text is taken as hostile:
// anything that is not one well-formed value, nested at most
// JSON_MAX_DEPTH deep, is refused whole rather than read in part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int JSON_MAX_DEPTH = 64;

struct JsonMember;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    // A string's characters (UTF-8), or a number as it was written.
    std::string text;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // in the order written

    bool is_string() const { return kind == Kind::string; }
    // The first member with this key; null when there is none or this is no object.
    const JsonValue* member(std::string_view key) const;
    // A string member's text; none when it is absent or no string.
    std::optional<std::string> string_member(std::string_view key) const;
    // A number written as digits alone that fits 64 bits; none otherwise.
    std::optional<uint64_t> unsigned_value() const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// The value the whole text holds (blanks around it allowed); none when the
// text is not exactly one valid value.
std::optional<JsonValue> json_parse(std::string_view text);
