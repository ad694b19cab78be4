// Address filter and digest authentication.
#include <cstring>

#include "web/internal.h"

namespace {

FILE *open_auth_file(web_connection *conn, const char *path, int path_is_directory) {
    web_context *ctx = conn->ctx;
    const char *uri = conn->request_info.uri;
    FILE *fp = nullptr;
    const char *list = opt(ctx, PROTECT_URI);
    web_vec uri_vec, file_vec;
    while (fp == nullptr && (list = next_option(list, &uri_vec, &file_vec)) != nullptr) {
        if (strncmp(uri, uri_vec.ptr, uri_vec.len) == 0) {
            std::string file(file_vec.ptr, file_vec.len);
            fp = fopen(file.c_str(), "r");
            if (fp == nullptr) {
                web_log_error(conn, "%s: cannot open %s: %s", "check_authorization", file.c_str(),
                              strerror(errno));
            }
            break;
        }
    }
    if (fp != nullptr) return fp;

    char name[WEB_PATH_MAX];
    const char *global = opt(ctx, GLOBAL_PASSWORDS_FILE);
    if (global != nullptr) {
        fp = fopen(global, "r");
        if (fp == nullptr) web_log_error(conn, "fopen(%s): %s", global, strerror(errno));
    } else if (path_is_directory) {
        web_snprintf(conn, name, sizeof(name), "%s%c%s", path, '/', ".htpasswd");
        fp = fopen(name, "r");
    } else {
        const char *slash = strrchr(path, '/');
        int dir_len = slash == nullptr ? 0 : static_cast<int>(slash - path);
        web_snprintf(conn, name, sizeof(name), "%.*s%c%s", dir_len, path, '/', ".htpasswd");
        fp = fopen(name, "r");
    }
    return fp;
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
        int a, b, c, d, n, mask = 32;
        if (sscanf(entry.c_str(), "%c%d.%d.%d.%d%n", &flag, &a, &b, &c, &d, &n) != 5) {
            web_log_error(&log_conn, "%s: subnet must be [+|-]x.x.x.x[/x]", "check_acl");
            return -1;
        }
        if (flag != '+' && flag != '-') {
            web_log_error(&log_conn, "%s: flag must be + or -: [%s]", "check_acl", vec.ptr);
            return -1;
        }
        if (a < 0 || a > 255 || b < 0 || b > 255 || c < 0 || c > 255 || d < 0 || d > 255) {
            web_log_error(&log_conn, "%s: bad ip address: [%s]", "check_acl", vec.ptr);
            return -1;
        }
        if (sscanf(entry.c_str() + n, "/%d", &mask) == 1 && (mask < 0 || mask > 32)) {
            web_log_error(&log_conn, "%s: bad subnet mask: %d [%s]", "check_acl", mask, vec.ptr);
            return -1;
        }
        uint32_t subnet = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
                          static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
        uint32_t bits = mask == 0 ? 0 : 0xffffffffU << (32 - mask);
        if ((remote_ip & bits) == subnet) allowed = flag;
    }
    return allowed == '+' ? 1 : 0;
}

void parse_digest_fields(char *s, web_digest *ah) {
    memset(ah, 0, sizeof(*ah));
    for (;;) {
        while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
        char *name = skip_quoted(&s, "=", " ", 0);
        char *value;
        if (*s == '"') {
            s++;
            value = skip_quoted(&s, "\"", " ", '\\');
            if (*s == ',') s++;
        } else {
            value = skip_quoted(&s, ", ", " ", 0);
        }
        if (*name == '\0') break;
        if (strcmp(name, "username") == 0) {
            ah->user = value;
        } else if (strcmp(name, "cnonce") == 0) {
            ah->cnonce = value;
        } else if (strcmp(name, "response") == 0) {
            ah->response = value;
        } else if (strcmp(name, "uri") == 0) {
            ah->uri = value;
        } else if (strcmp(name, "qop") == 0) {
            ah->qop = value;
        } else if (strcmp(name, "nc") == 0) {
            ah->nc = value;
        } else if (strcmp(name, "nonce") == 0) {
            ah->nonce = value;
        }
    }
}

int authorize(web_connection *conn, FILE *fp) {
    const char *header = web_get_header(conn, "Authorization");
    if (header == nullptr || !lowercase_nequal(header, "Digest ", 7)) return 0;
    char buf[1024];
    snprintf(buf, sizeof(buf), "%s", header + 7);
    web_digest ah;
    parse_digest_fields(buf, &ah);
    if (ah.user == nullptr) return 0;
    free(conn->request_info.remote_user);
    conn->request_info.remote_user = strdup(ah.user);

    const char *domain = opt(conn->ctx, AUTHENTICATION_DOMAIN);
    char line[256], f_user[256], f_domain[256], ha1[256];
    while (fgets(line, sizeof(line), fp) != nullptr) {
        if (sscanf(line, "%255[^:]:%255[^:]:%255s", f_user, f_domain, ha1) != 3) continue;
        if (strcmp(ah.user, f_user) != 0 || domain == nullptr || strcmp(domain, f_domain) != 0) {
            continue;
        }
        const char *method = conn->request_info.request_method;
        if (method == nullptr || ah.nonce == nullptr || ah.nc == nullptr || ah.cnonce == nullptr ||
            ah.qop == nullptr || ah.response == nullptr || strlen(ah.response) != 32) {
            return 0;
        }
        char ha2[33], expected[33];
        web_md5(ha2, method, ":", ah.uri != nullptr ? ah.uri : "", static_cast<char *>(nullptr));
        web_md5(expected, ha1, ":", ah.nonce, ":", ah.nc, ":", ah.cnonce, ":", ah.qop, ":", ha2,
                static_cast<char *>(nullptr));
        return lowercase_equal(ah.response, expected);
    }
    return 0;
}

int check_authorization(web_connection *conn, const web_mapped_path *path) {
    // A refused path names no file; its base directory still guards it.
    std::string base(path->base.ptr, path->base.len);
    FILE *fp = path->refused
                   ? open_auth_file(conn, base.c_str(), 1)
                   : open_auth_file(conn, path->text, path->found && path->st.is_directory);
    if (fp == nullptr) return 1;
    int authorized = authorize(conn, fp);
    fclose(fp);
    return authorized;
}

void send_authorization_request(web_connection *conn) {
    conn->request_info.status_code = 401;
    web_printf(conn,
               "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
               "WWW-Authenticate: Digest qop=\"auth\", realm=\"%s\", nonce=\"%lu\"\r\n\r\n",
               opt(conn->ctx, AUTHENTICATION_DOMAIN), static_cast<unsigned long>(time(nullptr)));
}
