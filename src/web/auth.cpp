// Digest authentication: the passwords file that guards a request, the
// check of the Authorization header, the challenge.
#include <cstring>

#include "web/internal.h"

namespace {

// How the search for a request's passwords file ended.
enum class AuthFile { kNone, kOpen, kUnreadable };

// Errors that mean "no such file here"; any other failure to open an
// existing passwords file must not let the request through.
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// The nearest ".htpasswd" from the file's own directory up to the base: a
// passwords file guards its whole subtree.
AuthFile open_nearest_htpasswd(web_connection *conn, const web_mapped_path *path, FILE **fp) {
    const char *rest = path->rest;
    size_t end = strlen(rest);
    if (!path->found || !path->st.is_directory) {
        const char *slash = strrchr(rest, '/');
        end = slash == nullptr ? 0 : static_cast<size_t>(slash - rest);
    }
    for (;;) {
        while (end > 0 && rest[end - 1] == '/') end--;
        char name[WEB_PATH_MAX];
        int len =
            snprintf(name, sizeof(name), "%.*s%.*s/.htpasswd", static_cast<int>(path->base.len),
                     path->base.ptr, static_cast<int>(end), rest);
        // A name that does not fit cannot be opened, a shorter one may; a
        // refused path may climb out of its base, its guard may not.
        if (len > 0 && static_cast<size_t>(len) < sizeof(name) &&
            !path_climbs_out_of_base(name, path->base.len)) {
            *fp = fopen(name, "re");
            if (*fp != nullptr) return AuthFile::kOpen;
            if (!is_missing(errno)) {
                web_log_error(conn, "%s: cannot open %s: %s", "check_authorization", name,
                              strerror(errno));
                return AuthFile::kUnreadable;
            }
        }
        if (end == 0) return AuthFile::kNone;
        while (end > 0 && rest[end - 1] != '/') end--;
    }
}

// A protect_uri entry for the URI, else the global file, else the nearest
// ".htpasswd". A configured file that cannot be opened guards all the same.
AuthFile open_auth_file(web_connection *conn, const web_mapped_path *path, FILE **fp) {
    web_context *ctx = conn->ctx;
    const char *uri = conn->request_info.uri;
    const char *list = opt(ctx, PROTECT_URI);
    web_vec uri_vec, file_vec;
    while ((list = next_option(list, &uri_vec, &file_vec)) != nullptr) {
        if (strncmp(uri, uri_vec.ptr, uri_vec.len) == 0) {
            std::string file(file_vec.ptr, file_vec.len);
            *fp = fopen(file.c_str(), "re");
            if (*fp != nullptr) return AuthFile::kOpen;
            web_log_error(conn, "%s: cannot open %s: %s", "check_authorization", file.c_str(),
                          strerror(errno));
            return AuthFile::kUnreadable;
        }
    }
    if (const char *global = opt(ctx, GLOBAL_PASSWORDS_FILE)) {
        *fp = fopen(global, "re");
        if (*fp != nullptr) return AuthFile::kOpen;
        web_log_error(conn, "fopen(%s): %s", global, strerror(errno));
        return AuthFile::kUnreadable;
    }
    return open_nearest_htpasswd(conn, path, fp);
}

// Compares 32 hex digits ignoring case, in a time that does not depend on
// where they differ.
bool digests_equal(const char *given, const char *expected) {
    unsigned char diff = 0;
    for (int i = 0; i < 32; i++) {
        diff |= static_cast<unsigned char>(tolower(static_cast<unsigned char>(given[i])) ^
                                           static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

}  // namespace

web_auth_result authorize(web_connection *conn, FILE *fp) {
    const char *header = web_get_header(conn, "Authorization");
    if (header == nullptr || !lowercase_nequal(header, "Digest ", 7)) return WEB_AUTH_DENIED;
    char buf[1024];
    snprintf(buf, sizeof(buf), "%s", header + 7);
    web_digest ah;
    parse_digest_fields(buf, &ah);
    if (ah.user == nullptr) return WEB_AUTH_DENIED;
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
        // The digest covers the uri it names, so that must be this request's.
        if (method == nullptr || ah.nonce == nullptr || ah.nc == nullptr || ah.cnonce == nullptr ||
            ah.qop == nullptr || ah.response == nullptr || strlen(ah.response) != 32 ||
            ah.uri == nullptr || conn->request_target != ah.uri) {
            return WEB_AUTH_DENIED;
        }
        char ha2[33], expected[33];
        web_md5(ha2, method, ":", ah.uri, static_cast<char *>(nullptr));
        web_md5(expected, ha1, ":", ah.nonce, ":", ah.nc, ":", ah.cnonce, ":", ah.qop, ":", ha2,
                static_cast<char *>(nullptr));
        if (!digests_equal(ah.response, expected)) return WEB_AUTH_DENIED;
        // The same header may be checked against a second file (PUT, DELETE).
        if (!conn->nonce_accepted) {
            conn->nonce_accepted = accept_nonce(&conn->ctx->nonces, ah.nonce, ah.nc);
        }
        return conn->nonce_accepted ? WEB_AUTH_GRANTED : WEB_AUTH_STALE;
    }
    return WEB_AUTH_DENIED;
}

web_auth_result check_authorization(web_connection *conn, const web_mapped_path *path) {
    FILE *fp = nullptr;
    switch (open_auth_file(conn, path, &fp)) {
        case AuthFile::kNone:
            return WEB_AUTH_GRANTED;
        case AuthFile::kUnreadable:
            return WEB_AUTH_DENIED;
        case AuthFile::kOpen:
            break;
    }
    web_auth_result result = authorize(conn, fp);
    fclose(fp);
    return result;
}

void send_authorization_request(web_connection *conn, bool stale) {
    conn->request_info.status_code = 401;
    std::string nonce = issue_nonce(&conn->ctx->nonces);
    web_printf(conn,
               "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
               "WWW-Authenticate: Digest qop=\"auth\", realm=\"%s\", nonce=\"%s\"%s\r\n\r\n",
               opt(conn->ctx, AUTHENTICATION_DOMAIN), nonce.c_str(), stale ? ", stale=true" : "");
}
