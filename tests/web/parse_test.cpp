// The request head parser, URI clean-up, form variables, digest fields and
// the string helpers.
#include "web/parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The result is the length of the head up to and including the blank line, 0 while it is
// incomplete, and -1 on a control byte. For example, "GET / HTTP/1.1\r\n" (16) plus "Host: x\r\n"
// (9) plus "\r\n" gives 27, with the body not counted. A lone "\r" after the last line is still
// incomplete, NUL and DEL are refused, and bytes of 0x80 and above, as in UTF-8, are accepted.
TEST(GetRequestLen, FindsTheEndOfTheHeadOrRejectsControlBytes) {
    const struct {
        std::string text;
        int expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\n\n", 16},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", 27},
        {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
        {"GET / HTTP/1.1\r\n\r", 0},
        {"GET /\x01 HTTP/1.1\r\n\r\n", -1},
        {"GET /\x7f HTTP/1.1\r\n\r\n", -1},
        {std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), -1},
        {"GET /\xc3\xa9 HTTP/1.1\r\n\r\n", 20},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, get_request_len(c.text.data(), static_cast<int>(c.text.size())))
            << c.text;
    }
}

// The parser is given text's writable buffer, and the object keeps that buffer alive next to ri,
// so the fields can be read after construction.
struct Parsed {
    std::string text;
    web_request_info ri{};
    int ok = 0;
    explicit Parsed(const std::string &head) : text(head) {
        ok = parse_http_request(text.data(), &ri);
    }
};

TEST(ParseHttpRequest, SplitsRequestLineAndHeaders) {
    // Spaces before the method and after a header colon are skipped, an empty header value becomes
    // "", the "; " inside the Cookie value is kept, and the head may end in "\r" alone.
    Parsed p("  POST /login?x=1 HTTP/1.0\r\nHost:   a.b\r\nX-Empty:\r\nCookie: k=v; w=z\r\n\r");
    ASSERT_EQ(1, p.ok);
    EXPECT_STREQ("POST", p.ri.request_method);
    EXPECT_STREQ("/login?x=1", p.ri.uri);
    EXPECT_STREQ("1.0", p.ri.http_version);
    ASSERT_EQ(3, p.ri.num_headers);
    EXPECT_STREQ("Host", p.ri.http_headers[0].name);
    EXPECT_STREQ("a.b", p.ri.http_headers[0].value);
    EXPECT_STREQ("", p.ri.http_headers[1].value);
    EXPECT_STREQ("k=v; w=z", p.ri.http_headers[2].value);
}

TEST(ParseHttpRequest, RejectsUnknownMethodsAndVersions) {
    // An unknown method, another protocol, a lowercase method, empty input and a bare method all
    // fail; each of the eight methods in the second list is accepted.
    for (const char *head :
         {"BREW /pot HTTP/1.1\r\n\r", "GET / FTP/1.1\r\n\r", "get / HTTP/1.1\r\n\r", "", "GET"}) {
        EXPECT_EQ(0, Parsed(head).ok) << head;
    }
    for (const char *m :
         {"GET", "POST", "HEAD", "CONNECT", "PUT", "DELETE", "OPTIONS", "PROPFIND"}) {
        EXPECT_EQ(1, Parsed(std::string(m) + " / HTTP/1.1\r\n\r").ok) << m;
    }
}

// One line without a colon, or with nothing before it, rejects the whole request even after valid
// headers. Only the first colon splits a line, so "B:b:c" has the value "b:c".
TEST(ParseHttpRequest, RejectsHeaderLinesWithoutName) {
    for (const char *head :
         {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\nX: y\r\n\r", "GET / HTTP/1.1\r\nNoColon\r\n\r",
          "GET / HTTP/1.1\nNoColon\n", "GET / HTTP/1.1\r\n: empty name\r\n\r"}) {
        EXPECT_EQ(0, Parsed(head).ok) << head;
    }
    Parsed p("GET / HTTP/1.1\r\nA:\r\nB:b:c\r\n\r");
    ASSERT_EQ(1, p.ok);
    ASSERT_EQ(2, p.ri.num_headers);
    EXPECT_STREQ("", p.ri.http_headers[0].value);
    EXPECT_STREQ("b:c", p.ri.http_headers[1].value);
}

// Sixty-five headers are sent; the parse still succeeds, but only the first 64 are stored and H65
// is dropped.
TEST(ParseHttpRequest, StoresAtMost64Headers) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 1; i <= 65; i++) head += "H" + std::to_string(i) + ": v\r\n";
    Parsed p(head + "\r");
    ASSERT_EQ(1, p.ok);
    EXPECT_EQ(64, p.ri.num_headers);
    EXPECT_STREQ("H64", p.ri.http_headers[63].name);
}

// A ".." segment is dropped instead of being resolved against its parent, so "/a/../b" becomes
// "/a/b" and a path can never rise above "/". Runs of slashes collapse to one, and the work is
// done in place in s's buffer.
TEST(RemoveDoubleDots, NormalisesUris) {
    const std::pair<const char *, const char *> cases[] = {
        {"/a/../b", "/a/b"},
        {"//x///y", "/x/y"},
        {"/../x", "/x"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"/a/..", "/a/"},
        {"/a/.../b", "/a/./b"},
        {"/plain/path.html", "/plain/path.html"},
    };
    for (const auto &[in, out] : cases) {
        std::string s = in;
        remove_double_dots_and_double_slashes(s.data());
        EXPECT_STREQ(out, s.c_str()) << in;
    }
}

// '+' becomes a space only when form is nonzero, hex digits of either case are decoded, and a
// broken or cut-off escape such as "%zz" or a trailing "%" is copied unchanged. The return value
// is the length written.
TEST(UrlDecode, DecodesEscapesAndPlusOnlyInFormMode) {
    char out[64];
    const struct {
        const char *in;
        int form;
        const char *out;
    } cases[] = {
        {"a%20b%2Fc%2f", 0, "a b/c/"}, {"1+2", 0, "1+2"},     {"1+2", 1, "1 2"},
        {"100%", 0, "100%"},           {"%zz%4", 0, "%zz%4"}, {"%41%4a", 1, "AJ"},
    };
    for (const auto &c : cases) {
        int n = url_decode(c.in, static_cast<int>(strlen(c.in)), out, sizeof(out), c.form);
        EXPECT_STREQ(c.out, out) << c.in;
        EXPECT_EQ(static_cast<int>(strlen(c.out)), n);
    }
    // The destination size bounds the output, terminator included.
    EXPECT_EQ(3, url_decode("abcdef", 6, out, 4, 0));
    EXPECT_STREQ("abc", out);
}

// The result is the number of text bytes matched, or -1. '|' separates alternatives, '$' requires
// the end of the text, '?' takes one byte, '*' stops at a slash and '**' crosses it: "/a*" covers
// "/abc" (4) while "/a**" covers all 8 bytes of "/abc/def". Without '$' a pattern matches a
// prefix, as "/api" does in "/api/x".
TEST(MatchPrefix, PatternsOfTheOptionTable) {
    const char *cgi = "**.cgi$|**.pl$|**.php$";
    const struct {
        const char *pattern;
        const char *text;
        int expected;
    } cases[] = {
        {cgi, "/www/a/b.cgi", 12},
        {cgi, "/www/x.php", 10},
        {cgi, "/www/x.cgi.txt", -1},
        {"**.shtml$|**.shtm$", "/p/i.shtm", 9},
        {"/api", "/api/x", 4},
        {"/a*", "/abc/def", 4},
        {"/a**", "/abc/def", 8},
        {"/?b", "/xb", 3},
        {"/?b", "/", -1},
        {"/x$", "/xy", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, match_prefix(c.pattern, static_cast<int>(strlen(c.pattern)), c.text))
            << c.pattern << " " << c.text;
    }
}

// Each call takes one comma-separated item: val is the part before '=', eq the part after, and
// eq.len is 0 when there is no '='. The return value points past the item, and it is nullptr once
// the list is used up or when the input is null; eq may then be null.
TEST(NextOption, SplitsListsAndNameValuePairs) {
    web_vec val, eq;
    const char *rest = next_option("a=1,b,=c", &val, &eq);
    EXPECT_EQ("a", std::string(val.ptr, val.len));
    EXPECT_EQ("1", std::string(eq.ptr, eq.len));
    rest = next_option(rest, &val, &eq);
    EXPECT_EQ("b", std::string(val.ptr, val.len));
    EXPECT_EQ(0u, eq.len);
    rest = next_option(rest, &val, &eq);
    EXPECT_EQ("", std::string(val.ptr, val.len));
    EXPECT_EQ("c", std::string(eq.ptr, eq.len));
    EXPECT_EQ(nullptr, next_option(rest, &val, &eq));
    EXPECT_EQ(nullptr, next_option(nullptr, &val, nullptr));
}

// Names are compared whole and without regard to case, so "username" does not match "user", and
// the first match wins. The value is URL-decoded with '+' as a space, and the decoded length is
// returned. -1 is returned for a missing name, a name with no '=', or a raw value that does not
// fit the 16-byte destination with its terminator (15 characters fit, 16 do not); an empty value
// gives 0.
TEST(WebGetVar, FindsTheFirstWholeNameIgnoringCase) {
    char out[16];
    const struct {
        const char *data;
        const char *name;
        int expected;
        const char *value;
    } cases[] = {
        {"q=1+2", "q", 3, "1 2"},
        {"username=a&user=b", "user", 1, "b"},
        {"User=b", "user", 1, "b"},
        {"user=a&user=b", "user", 1, "a"},
        {"a=1&b=%41", "b", 1, "A"},
        {"a=1", "b", -1, ""},
        {"user", "user", -1, ""},
        {"x=0123456789abcdef", "x", -1, ""},  // raw value not shorter than the destination
        {"x=0123456789abcde", "x", 15, "0123456789abcde"},
        {"e=&f=1", "e", 0, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, web_get_var(c.data, strlen(c.data), c.name, out, sizeof(out)))
            << c.data;
        EXPECT_STREQ(c.value, out) << c.data;
    }
    // Only data_len bytes are looked at.
    EXPECT_EQ(-1, web_get_var("a=1&b=2", 3, "b", out, sizeof(out)));
}

// A quoted value may hold commas, as in "/a,b", and a backslash-escaped quote, which is unescaped;
// a bare value such as qop or nc ends at the next comma.
TEST(DigestFields, ParsesQuotedAndBareValues) {
    char text[] =
        "username=\"bob\", realm=\"r\", nonce=\"12\", uri=\"/a,b\", "
        "response=\"0123\", qop=auth, nc=00000001, cnonce=\"x\\\"y\"";
    web_digest d;
    parse_digest_fields(text, &d);
    EXPECT_STREQ("bob", d.user);
    EXPECT_STREQ("12", d.nonce);
    EXPECT_STREQ("/a,b", d.uri);
    EXPECT_STREQ("auth", d.qop);
    EXPECT_STREQ("00000001", d.nc);
    EXPECT_STREQ("x\"y", d.cnonce);
    EXPECT_STREQ("0123", d.response);
}

}  // namespace
