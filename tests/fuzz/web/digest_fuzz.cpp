// The Authorization header's digest fields and their nonce, then the check
// against a fixed passwords file line.
#include <cstdint>
#include <cstdio>
#include <string>

#include "web/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    // Reassigning from c_str() cuts the text at its first NUL, as a header value would end; for
    // example, "a\0b" becomes "a".
    text = text.c_str();
    web_context ctx;
    // A nonce is issued first, so accept_nonce checks the parsed nonce against a table that is not
    // empty.
    issue_nonce(&ctx.nonces);
    {
        // The parser gets a mutable copy, so whatever it does to the buffer leaves text unchanged
        // for the header built below.
        std::string copy = text;
        web_digest d;
        parse_digest_fields(copy.data(), &d);
        accept_nonce(&ctx.nonces, d.nonce, d.nc);
    }
    ctx.config[AUTHENTICATION_DOMAIN] = "dom";
    ctx.config_set[AUTHENTICATION_DOMAIN] = true;
    web_connection conn;
    conn.ctx = &ctx;
    conn.request_target = "/x";
    std::string method = "GET", name = "Authorization", value = "Digest " + text;
    conn.request_info.request_method = method.data();
    conn.request_info.num_headers = 1;
    conn.request_info.http_headers[0] = {name.data(), value.data()};
    static const char kLine[] = "bob:dom:0123456789abcdef0123456789abcdef\n";
    // The passwords file is served from memory; sizeof(kLine) - 1 leaves the terminating NUL out
    // of the stream.
    FILE *fp = fmemopen(const_cast<char *>(kLine), sizeof(kLine) - 1, "r");
    if (fp != nullptr) {
        authorize(&conn, fp);
        fclose(fp);
    }
    free(conn.request_info.remote_user);
    return 0;
}
