// Parsing of what clients send: the request head, the URI, form variables,
// the digest fields, and the text helpers they share. Pure functions on
// buffers, free of sockets and TLS, so that they build for any target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "web/webserver.h"

// String helpers.
int url_decode(const char *src, int src_len, char *dst, int dst_len, int is_form_url_encoded);
struct web_vec {
    const char *ptr;
    size_t len;
};
const char *next_option(const char *list, web_vec *val, web_vec *eq_val);
int match_prefix(const char *pattern, int pattern_len, const char *str);
char *skip_quoted(char **buf, const char *delimiters, const char *whitespace, char quotechar);
int lowercase_equal(const char *a, const char *b);  // case-insensitive equality
int lowercase_nequal(const char *a, const char *b, size_t n);
std::string dotted_ip(uint32_t host_order_ip);

// The request head: its length once complete (-1 when malformed, 0 while
// incomplete), then its fields, in place.
int get_request_len(const char *buf, int buflen);
int parse_http_request(char *buf, web_request_info *ri);

// Splits off the query, %-decodes and cleans the URI in place.
void normalise_request_uri(web_request_info *ri);
void remove_double_dots_and_double_slashes(char *s);

struct web_digest {
    char *user, *uri, *cnonce, *response, *qop, *nc, *nonce;
};
// Parses the text after "Digest " in place.
void parse_digest_fields(char *text, web_digest *ah);
