// Values the server reads from headers and file names: cookies, dates, MIME
// types.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "web/internal.h"

namespace {

// One header slot is reused for every case; it points into name and value, so both strings must
// stay alive and unchanged while web_get_cookie runs.
TEST(WebGetCookie, QuirksOfTheCookieHeader) {
    web_connection conn;
    conn.request_info.num_headers = 1;
    std::string name = "Cookie";
    std::string value;
    // Eight bytes leave room for seven characters and the terminator, so the eight-digit value
    // "01234567" is refused with -1.
    char out[8];
    const struct {
        const char *header;
        const char *name;
        int expected;
        const char *value;
    } cases[] = {
        {"sessauth=1; auth=2", "auth", 2, "1"},  // plain substring match
        {"a=1; b=22", "b", 3, "22"},
        {"a=\"q\"; b=2", "a", 2, "q"},
        {"a=\"; b=2", "a", 2, "\""},
        {"ab=1", "b", 2, "1"},
        {"a=1", "c", -1, ""},
        {"a=01234567", "a", -1, ""},  // does not fit
        {"a", "a", -1, ""},
    };
    // A failed lookup must leave out as an empty string, which the rows expecting "" check.
    for (const auto &c : cases) {
        value = c.header;
        conn.request_info.http_headers[0] = {name.data(), value.data()};
        EXPECT_EQ(c.expected, web_get_cookie(&conn, c.name, out, sizeof(out))) << c.header;
        EXPECT_STREQ(c.value, out) << c.header;
    }
    // With no headers the result is 0, unlike the -1 given when the Cookie header lacks the name.
    conn.request_info.num_headers = 0;
    EXPECT_EQ(0, web_get_cookie(&conn, "a", out, sizeof(out)));
}

// The first four rows write one instant in each accepted form and must agree; a lowercase month,
// the year 1970 and free text all give 0, and the 2100 row lies beyond a signed 32-bit time_t.
TEST(ParseDateString, AcceptsTheFourFormsInUtc) {
    const std::pair<const char *, time_t> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"06 Nov 1994 08:49:37", 784111777},
        {"06/Nov/1994 08:49:37", 784111777},
        {"06-Nov-1994 08:49:37", 784111777},
        {"29 Feb 2000 00:00:00", 951782400},
        {"01 Mar 2100 00:00:00", 4107542400},
        {"06 nov 1994 08:49:37", 0},
        {"06 Nov 1970 08:49:37", 0},
        {"yesterday", 0},
    };
    for (const auto &[text, expected] : cases) EXPECT_EQ(expected, parse_date_string(text)) << text;
}

TEST(MimeTypes, BuiltinTableIgnoresCase) {
    EXPECT_STREQ("image/jpeg", get_builtin_mime_type("/www/a.JPG"));
    EXPECT_STREQ("text/html", get_builtin_mime_type("/index.html"));
    EXPECT_STREQ("application/x-javascript", get_builtin_mime_type("x.js"));
    // A name with no extension falls back to text/plain.
    EXPECT_STREQ("text/plain", get_builtin_mime_type("README"));
    EXPECT_STREQ("text/plain", get_builtin_mime_type(".html"));  // extension must be shorter
}

}  // namespace
