// The address filter: comma-separated "[+|-]a.b.c.d[/bits]" entries, the
// last one that matches decides. Any entry that is not exactly of that form
// makes the whole list invalid: a filter that silently reads something else
// than what was written would let the wrong clients in.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <string>

#include "web/internal.h"

namespace {

bool is_dotted_quad_text(const char *text, size_t len) {
    return len > 0 && isdigit(static_cast<unsigned char>(text[0])) &&
           strspn(text, "0123456789.") >= len;
}

// The mask after the address: "" or "/" and digits; -1 when malformed.
int parse_mask(const char *text) {
    if (*text == '\0') return 32;
    if (text[0] != '/' || !isdigit(static_cast<unsigned char>(text[1]))) return -1;
    int mask = 0;
    for (text++; isdigit(static_cast<unsigned char>(*text)); text++) {
        mask = mask * 10 + (*text - '0');
        if (mask > 1000) mask = 1000;  // out of range anyway; no overflow
    }
    return *text == '\0' ? mask : -1;
}

}  // namespace

int check_acl(web_context *ctx, uint32_t remote_ip) {
    const char *list = opt(ctx, ACCESS_CONTROL_LIST);
    if (list == nullptr) return 1;
    web_connection log_conn = fake_connection(ctx);
    char allowed = '-';
    web_vec vec;
    while ((list = next_option(list, &vec, nullptr)) != nullptr) {
        std::string entry(vec.ptr, vec.len);
        char flag;
        int a, b, c, d, n = 0;
        int mask = -1;
        if (sscanf(entry.c_str(), "%c%d.%d.%d.%d%n", &flag, &a, &b, &c, &d, &n) == 5 &&
            is_dotted_quad_text(entry.c_str() + 1, static_cast<size_t>(n) - 1)) {
            mask = parse_mask(entry.c_str() + n);
        }
        if (mask == -1) {
            web_log_error(&log_conn, "%s: subnet must be [+|-]x.x.x.x[/x]", "check_acl");
            return -1;
        }
        if (flag != '+' && flag != '-') {
            web_log_error(&log_conn, "%s: flag must be + or -: [%s]", "check_acl", vec.ptr);
            return -1;
        }
        if (a > 255 || b > 255 || c > 255 || d > 255) {
            web_log_error(&log_conn, "%s: bad ip address: [%s]", "check_acl", vec.ptr);
            return -1;
        }
        if (mask > 32) {
            web_log_error(&log_conn, "%s: bad subnet mask: %d [%s]", "check_acl", mask, vec.ptr);
            return -1;
        }
        uint32_t subnet = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
                          static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
        uint32_t bits = mask == 0 ? 0 : 0xffffffffU << (32 - mask);
        // Host bits in the entry do not narrow it: 10.200.0.5/16 is 10.200.0.0/16.
        if ((remote_ip & bits) == (subnet & bits)) allowed = flag;
    }
    return allowed == '+' ? 1 : 0;
}

bool acl_allows(web_context *ctx, const web_address &remote) {
    if (remote.sa.sa_family == AF_INET6) return opt(ctx, ACCESS_CONTROL_LIST) == nullptr;
    return check_acl(ctx, ntohl(remote.sin.sin_addr.s_addr)) == 1;
}
