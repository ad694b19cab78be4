/*
 * Parses JSON by recursive descent: json_parse hands the text to a Reader, which keeps one
 * position into the text and moves it forward through read_value and the per-kind readers. Each
 * reader returns false at the first byte that does not fit. Any false goes straight up, so a
 * half-filled JsonValue is dropped and the caller gets nothing. Strings come out as UTF-8 with
 * their escapes resolved, and numbers keep the characters as written. JsonValue's lookups then
 * read members and digit-only numbers from the finished tree.
 */
#include "core/json_reader.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint32_t> hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Encodes one code point as UTF-8 in one to four bytes; for example 0xE9 becomes 0xC3 0xA9.
// read_code_point hands it at most 0x10FFFF, so the four-byte branch is the largest needed.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Succeeds only when one value was read and nothing but blanks follows it, so "1 2" or "[1]x"
    // is refused.
    std::optional<JsonValue> whole() {
        JsonValue value;
        if (!read_value(value, 0)) return std::nullopt;
        skip_blanks();
        if (at_ != text_.size()) return std::nullopt;
        return value;
    }

  private:
    bool read_value(JsonValue& value, int depth) {
        // The top value is at depth 0. Sixty-four nested "[" with an empty innermost array pass.
        // Sixty-five put a value at depth 64 and are refused.
        if (depth >= JSON_MAX_DEPTH) return false;
        skip_blanks();
        if (at_ == text_.size()) return false;
        switch (text_[at_]) {
            case '{':
                value.kind = JsonValue::Kind::object;
                return read_object(value, depth);
            case '[':
                value.kind = JsonValue::Kind::array;
                return read_array(value, depth);
            case '"':
                value.kind = JsonValue::Kind::string;
                return read_string(value.text);
            case 't':
                value.kind = JsonValue::Kind::boolean;
                value.boolean = true;
                return read_word("true");
            case 'f':
                value.kind = JsonValue::Kind::boolean;
                // boolean stays false from JsonValue's default, as kind stays null for "null"
                // below; both rely on value being freshly made by the caller.
                return read_word("false");
            case 'n':
                return read_word("null");
            default:
                // Anything else is tried as a number, so a stray character such as "]" right after
                // a comma fails here because no digit follows.
                value.kind = JsonValue::Kind::number;
                return read_number(value.text);
        }
    }

    bool read_object(JsonValue& value, int depth) {
        ++at_;
        // An empty object ends here; after that the loop insists on a quoted key after each comma,
        // so {"a":1,} is refused.
        if (next_is('}')) return true;
        for (;;) {
            skip_blanks();
            std::string key;
            if (at_ == text_.size() || text_[at_] != '"' || !read_string(key)) return false;
            if (!next_is(':')) return false;
            // The member is appended before its value is read so the value is parsed in place;
            // duplicate keys are all kept, in order.
            value.members.push_back(JsonMember{std::move(key), JsonValue{}});
            if (!read_value(value.members.back().value, depth + 1)) return false;
            if (next_is('}')) return true;
            if (!next_is(',')) return false;
        }
    }

    bool read_array(JsonValue& value, int depth) {
        ++at_;
        if (next_is(']')) return true;
        for (;;) {
            // Each item is added empty and then filled; "[1,]" fails because the added item finds
            // "]" where a value must start.
            value.items.emplace_back();
            if (!read_value(value.items.back(), depth + 1)) return false;
            if (next_is(']')) return true;
            if (!next_is(',')) return false;
        }
    }

    bool read_string(std::string& out) {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // Raw control characters, a literal newline among them, are refused; only their
            // escaped forms are read.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ == text_.size()) return false;
            const char escaped = text_[at_++];
            switch (escaped) {
                case '"':
                case '\\':
                case '/':
                    out += escaped;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!read_code_point(out)) return false;
                    break;
                default:
                    return false;
            }
        }
        return false;
    }

    std::optional<uint32_t> read_hex4() {
        // at_ never passes the end, so this subtraction cannot wrap; fewer than four characters
        // left means a cut-off escape.
        if (text_.size() - at_ < 4) return std::nullopt;
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const std::optional<uint32_t> digit = hex_digit(text_[at_++]);
            if (!digit) return std::nullopt;
            code = code << 4 | *digit;
        }
        return code;
    }

    // After "\u": one code point, a surrogate pair taken together. NUL and
    // lone surrogates are refused: no reader of ours wants them.
    bool read_code_point(std::string& out) {
        std::optional<uint32_t> code = read_hex4();
        if (!code || *code == 0 || (*code >= 0xdc00 && *code <= 0xdfff)) return false;
        if (*code >= 0xd800 && *code <= 0xdbff) {
            // A high surrogate must be followed at once by another escape holding the low half.
            if (text_.substr(at_, 2) != "\\u") return false;
            at_ += 2;
            const std::optional<uint32_t> low = read_hex4();
            if (!low || *low < 0xdc00 || *low > 0xdfff) return false;
            code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
        }
        append_utf8(out, *code);
        return true;
    }

    bool read_digits(std::string& out) {
        const size_t start = at_;
        while (at_ < text_.size() && is_digit(text_[at_])) out += text_[at_++];
        // True only when at least one digit was consumed.
        return at_ > start;
    }

    bool read_number(std::string& out) {
        if (text_[at_] == '-') out += text_[at_++];
        // A leading 0 takes no further digits, so in "01" the number ends after the 0 and the
        // leftover 1 makes a caller fail.
        if (at_ < text_.size() && text_[at_] == '0') {
            out += text_[at_++];
        } else if (!read_digits(out)) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            out += text_[at_++];
            // A point or an exponent must be followed by digits: "1." and "1e" are refused.
            if (!read_digits(out)) return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            out += text_[at_++];
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                out += text_[at_++];
            }
            if (!read_digits(out)) return false;
        }
        return true;
    }

    bool read_word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    void skip_blanks() {
        // Only these four blank characters are skipped; any other whitespace, a form feed for one,
        // is an error where it appears.
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool next_is(char c) {
        skip_blanks();
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

// Linear search in written order, so with a duplicate key the first one wins.
const JsonValue* JsonValue::member(std::string_view key) const {
    if (kind != Kind::object) return nullptr;
    for (const JsonMember& m : members) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

std::optional<std::string> JsonValue::string_member(std::string_view key) const {
    const JsonValue* value = member(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->text;
}

std::optional<uint64_t> JsonValue::unsigned_value() const {
    if (kind != Kind::number || text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        // A sign, point or exponent in the written text makes the result none, so "-0", "1.0" and
        // "1e3" are refused.
        if (!is_digit(c)) return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying: 18446744073709551615 passes, while 18446744073709551616
        // fails on its last digit because 1844674407370955161 exceeds (UINT64_MAX - 6) / 10.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<JsonValue> json_parse(std::string_view text) { return Reader(text).whole(); }
