// The request head: whether the master thinks it (and its body) has arrived,
// end detection, parsing of a complete head, then what a
// worker makes of its URI: the clean-up, the file under the root (or a
// rewrite target) and the index file of a directory. The mapped path must
// keep no ".." segment of the request and stay under its base.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "web/internal.h"

namespace {

// Long enough that a request of a few KiB reaches the end of the path buffer.
const std::string kRoot = "/nonexistent/fuzz-root-" + std::string(40, 'r');
const std::string kAliasTarget = "/nonexistent/alias/";

bool has_dot_dot_segment(const char *s) {
    for (const char *p = s; (p = strstr(p, "..")) != nullptr; p++) {
        bool starts = p == s || p[-1] == '/';
        bool ends = p[2] == '\0' || p[2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

// A directory loses its trailing slashes when no index file is found in it,
// so the base counts without them.
bool stays_under(const char *path, const std::string &base) {
    size_t n = base.size();
    while (n > 0 && base[n - 1] == '/') n--;
    return strncmp(path, base.c_str(), n) == 0 && !has_dot_dot_segment(path);
}

void check(bool ok) {
    if (!ok) abort();
}

void map_like_a_worker(web_request_info *ri) {
    static web_context *ctx = [] {
        auto *c = new web_context;
        c->config[DOCUMENT_ROOT] = kRoot;
        c->config[URL_REWRITE_PATTERNS] = "/al=" + kAliasTarget;
        c->config[INDEX_FILES] = "index.html,index.htm,index.cgi";
        c->config[CGI_EXTENSIONS] = "**.cgi$";
        for (int i : {DOCUMENT_ROOT, URL_REWRITE_PATTERNS, INDEX_FILES, CGI_EXTENSIONS}) {
            c->config_set[i] = true;
        }
        return c;
    }();
    web_connection conn;
    conn.ctx = ctx;
    conn.request_info = *ri;
    normalise_request_uri(&conn.request_info);
    const char *uri = conn.request_info.uri;
    if (uri[0] == '/') check(!has_dot_dot_segment(uri));

    web_mapped_path path;
    map_uri_to_path(&conn, &path);
    if (!path.refused) {
        const std::string base(path.base.ptr, path.base.len);
        check(base == kRoot || base == kAliasTarget);
        check(stays_under(path.text, base));
        // On the heap and of the exact size, so that a write past it shows.
        std::vector<char> dir(path.text, path.text + sizeof(path.text));
        web_file_status st{};
        substitute_index_file(&conn, dir.data(), dir.size(), &st);
        check(stays_under(dir.data(), base));
    }
    free(conn.path_info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> buf(data, data + size);
    // Exactly as large as the master peeks: a read past it shows.
    int size_as_int = static_cast<int>(buf.size());
    for (bool is_ssl : {false, true}) {
        bool arrived = request_has_arrived(buf.data(), size_as_int, size_as_int, is_ssl);
        if (size_as_int > 0) check(arrived);  // a full buffer always goes to a worker
    }
    int len = get_request_len(buf.data(), static_cast<int>(buf.size()));
    if (len <= 0) return 0;
    buf[static_cast<size_t>(len) - 1] = '\0';
    web_request_info ri{};
    if (parse_http_request(buf.data(), &ri)) {
        for (int i = 0; i < ri.num_headers; i++) {
            (void)strlen(ri.http_headers[i].name);
            (void)strlen(ri.http_headers[i].value);
        }
        map_like_a_worker(&ri);
    }
    return 0;
}
