// From a clean URI to its file: under the document root or a rewrite target,
// and the index file of a directory.
#include <cstring>

#include "web/internal.h"

namespace {

bool matches_cgi_pattern(const web_context *ctx, const char *path) {
    const char *pattern = opt(ctx, CGI_EXTENSIONS);
    return pattern != nullptr && match_prefix(pattern, static_cast<int>(strlen(pattern)), path) > 0;
}

// Files whose name starts with '.' are never served (passwords files live
// among the pages), nor anything below such a directory.
bool has_hidden_segment(const char *uri) {
    for (const char *p = uri; (p = strchr(p, '/')) != nullptr; p++) {
        if (p[1] == '.') return true;
    }
    return false;
}

// A CGI program followed by PATH_INFO. Nothing can lie below a file, so the
// first part of the path after the base that exists and is no directory is
// the only candidate; the walk stops there or at the first missing part.
bool find_cgi_with_path_info(web_connection *conn, char *path, size_t base_len,
                             web_file_status *st) {
    if (path[base_len] == '\0') return false;
    for (char *p = strchr(path + base_len + 1, '/'); p != nullptr; p = strchr(p + 1, '/')) {
        *p = '\0';
        web_file_status part;
        bool exists = web_stat(path, &part) == 0;
        if (exists && !part.is_directory && matches_cgi_pattern(conn->ctx, path)) {
            *p = '/';
            conn->path_info = strdup(p);
            *p = '\0';
            *st = part;
            return true;
        }
        *p = '/';
        if (!exists || !part.is_directory) return false;
    }
    return false;
}

}  // namespace

// A ".." segment that takes anything from the request part climbs out of
// the base; one wholly inside the base is the operator's own choice.
bool path_climbs_out_of_base(const char *path, size_t base_len) {
    for (const char *segment = path; *segment != '\0';) {
        size_t len = strcspn(segment, "/");
        size_t end = static_cast<size_t>(segment - path) + len;
        if (len == 2 && segment[0] == '.' && segment[1] == '.' && end > base_len) return true;
        segment += len;
        if (*segment == '/') segment++;
    }
    return false;
}

void map_uri_to_path(web_connection *conn, web_mapped_path *out) {
    web_context *ctx = conn->ctx;
    const char *uri = conn->request_info.uri;
    const char *root = opt(ctx, DOCUMENT_ROOT);
    out->base = {root != nullptr ? root : "", root != nullptr ? strlen(root) : 0};
    out->rest = uri;
    const char *rewrite = opt(ctx, URL_REWRITE_PATTERNS);
    web_vec pattern, target;
    while ((rewrite = next_option(rewrite, &pattern, &target)) != nullptr) {
        int match_len = match_prefix(pattern.ptr, static_cast<int>(pattern.len), uri);
        if (match_len > 0) {
            out->base = target;
            out->rest = uri + match_len;
            break;
        }
    }
    out->text[0] = '\0';
    out->found = false;
    out->st = {};
    size_t rest_len = strlen(out->rest);
    out->refused =
        uri[0] != '/' || has_hidden_segment(uri) || out->base.len + rest_len >= sizeof(out->text);
    if (out->refused) return;
    memcpy(out->text, out->base.ptr, out->base.len);
    memcpy(out->text + out->base.len, out->rest, rest_len + 1);
    if (path_climbs_out_of_base(out->text, out->base.len)) {
        out->refused = true;
        out->text[0] = '\0';
        return;
    }
    out->found = web_stat(out->text, &out->st) == 0 ||
                 find_cgi_with_path_info(conn, out->text, out->base.len, &out->st);
}

int substitute_index_file(web_connection *conn, char *path, size_t path_size, web_file_status *st) {
    const char *list = opt(conn->ctx, INDEX_FILES);
    size_t n = strlen(path);
    while (n > 0 && path[n - 1] == '/') n--;
    path[n] = '/';
    web_vec entry;
    while ((list = next_option(list, &entry, nullptr)) != nullptr) {
        // '/', the name and the NUL must fit behind the directory.
        if (n + 1 + entry.len >= path_size) continue;
        memcpy(path + n + 1, entry.ptr, entry.len);
        path[n + 1 + entry.len] = '\0';
        web_file_status index_st;
        if (web_stat(path, &index_st) == 0) {
            *st = index_st;
            return 1;
        }
    }
    path[n] = '\0';
    return 0;
}
