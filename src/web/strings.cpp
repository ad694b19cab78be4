// Text helpers shared by every part of the server.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "web/parse.h"

int lowercase_equal(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

int lowercase_nequal(const char *a, const char *b, size_t n) { return strncasecmp(a, b, n) == 0; }

std::string dotted_ip(uint32_t host_order_ip) {
    char text[INET_ADDRSTRLEN];
    in_addr addr{htonl(host_order_ip)};
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}

// Decodes %XX and, for form data, '+' as a space. It writes at most dst_len - 1 bytes plus NUL and
// returns the count. A '%' without two hex digits after it is copied as is.
int url_decode(const char *src, int src_len, char *dst, int dst_len, int is_form_url_encoded) {
    if (dst_len <= 0) return 0;
    auto hex_value = [](unsigned char c) { return isdigit(c) ? c - '0' : tolower(c) - 'a' + 10; };
    int i = 0, j = 0;
    for (; i < src_len && j < dst_len - 1; i++, j++) {
        if (src[i] == '%' && i + 2 < src_len && isxdigit(static_cast<unsigned char>(src[i + 1])) &&
            isxdigit(static_cast<unsigned char>(src[i + 2]))) {
            // "%41" gives 4 << 4 | 1, which is 0x41.
            dst[j] = static_cast<char>(hex_value(static_cast<unsigned char>(src[i + 1])) << 4 |
                                       hex_value(static_cast<unsigned char>(src[i + 2])));
            i += 2;
        } else if (is_form_url_encoded && src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    dst[j] = '\0';
    return j;
}

// Takes the next comma-separated item into val and returns the rest, or nullptr when nothing
// remains. With eq_val, "a=b" gives val "a" and eq_val "b"; without '=', eq_val is empty at val's
// end.
const char *next_option(const char *list, web_vec *val, web_vec *eq_val) {
    if (list == nullptr || *list == '\0') return nullptr;
    val->ptr = list;
    const char *comma = strchr(list, ',');
    if (comma == nullptr) {
        list = list + strlen(list);
        val->len = static_cast<size_t>(list - val->ptr);
    } else {
        val->len = static_cast<size_t>(comma - val->ptr);
        list = comma + 1;
    }
    if (eq_val != nullptr) {
        eq_val->len = 0;
        eq_val->ptr = static_cast<const char *>(memchr(val->ptr, '=', val->len));
        if (eq_val->ptr != nullptr) {
            eq_val->ptr++;
            eq_val->len = static_cast<size_t>(val->ptr + val->len - eq_val->ptr);
            val->len = static_cast<size_t>(eq_val->ptr - val->ptr - 1);
        } else {
            eq_val->ptr = val->ptr + val->len;
        }
    }
    return list;
}

// Returns how many leading bytes of str the pattern matches, or -1. '|' separates alternatives,
// '?' is one character, '$' is the end, '*' is a run without '/', and '**' is any run.
int match_prefix(const char *pattern, int pattern_len, const char *str) {
    const char *alternative =
        static_cast<const char *>(memchr(pattern, '|', static_cast<size_t>(pattern_len)));
    if (alternative != nullptr) {
        int first_len = static_cast<int>(alternative - pattern);
        int res = match_prefix(pattern, first_len, str);
        if (res > 0) return res;
        return match_prefix(alternative + 1, pattern_len - first_len - 1, str);
    }
    int i = 0, j = 0;
    for (; i < pattern_len; i++, j++) {
        // '?' never matches the end of str; there it falls through to the final comparison and
        // fails.
        if (pattern[i] == '?' && str[j] != '\0') {
            continue;
        } else if (pattern[i] == '$') {
            return str[j] == '\0' ? j : -1;
        } else if (pattern[i] == '*') {
            i++;
            int len;
            if (i < pattern_len && pattern[i] == '*') {
                i++;
                len = static_cast<int>(strlen(str + j));
            } else {
                len = static_cast<int>(strcspn(str + j, "/"));
            }
            // A trailing star takes everything it could reach.
            if (i == pattern_len) return j + len;
            int res;
            // Backtracks from the longest run. For "**.shtml$" on "/a/b.shtml", len shrinks from
            // 10 to 4, the rest matches 6 bytes, and the result is 10.
            do {
                res = match_prefix(pattern + i, pattern_len - i, str + j + len);
            } while (res == -1 && len-- > 0);
            return res == -1 ? -1 : j + res + len;
        } else if (pattern[i] != str[j]) {
            return -1;
        }
    }
    return j;
}

// Returns the word at *buf up to the first delimiter and NUL-terminates it. The whitespace after
// it is cleared and *buf moves past. For "GET /x" with " ", it returns "GET" and leaves *buf at
// "/x". Without a delimiter, *buf ends at the final NUL.
char *skip_quoted(char **buf, const char *delimiters, const char *whitespace, char quotechar) {
    char *begin_word = *buf;
    char *end_word = begin_word + strcspn(begin_word, delimiters);
    if (quotechar != '\0') {
        // A delimiter preceded by the quote character is part of the word.
        while (*end_word != '\0' && end_word > begin_word && end_word[-1] == quotechar) {
            memmove(end_word - 1, end_word, strlen(end_word) + 1);
            end_word += strcspn(end_word, delimiters);
        }
    }
    if (*end_word == '\0') {
        *buf = end_word;
    } else {
        *end_word = '\0';
        char *end_whitespace = end_word + 1 + strspn(end_word + 1, whitespace);
        for (char *p = end_word; p < end_whitespace; p++) *p = '\0';
        *buf = end_whitespace;
    }
    return begin_word;
}
