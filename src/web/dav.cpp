// PUT, DELETE and PROPFIND.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "web/internal.h"

namespace {

// Creates the missing directories of a path; 0 ok, -1 error, 1 when the
// path itself names a directory (ends with '/').
int put_dir(const char *path) {
    char buf[WEB_PATH_MAX];
    for (const char *s = path + 2, *p; (p = strchr(s, '/')) != nullptr; s = p + 1) {
        size_t len = static_cast<size_t>(p - path);
        if (len >= sizeof(buf)) return -1;
        memcpy(buf, path, len);
        buf[len] = '\0';
        web_file_status st;
        if (web_stat(buf, &st) == -1 && mkdir(buf, 0755) != 0) return -1;
        if (p[1] == '\0') return 1;
    }
    return 0;
}

void print_props(web_connection *conn, const char *uri, const web_file_status *st) {
    char mtime[64];
    gmt_time_string(mtime, sizeof(mtime), &st->mtime);
    conn->num_bytes_sent += web_printf(
        conn,
        "<d:response><d:href>%s</d:href><d:propstat><d:prop><d:resourcetype>%s"
        "</d:resourcetype><d:getcontentlength>%lld</d:getcontentlength><d:getlastmodified>%s"
        "</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "</d:response>\n",
        uri, st->is_directory ? "<d:collection/>" : "", static_cast<long long>(st->size), mtime);
}

}  // namespace

void put_file(web_connection *conn, const char *path) {
    web_file_status st;
    conn->request_info.status_code = web_stat(path, &st) == 0 ? 200 : 201;
    int rc = put_dir(path);
    if (rc == 1) {
        web_printf(conn, "HTTP/1.1 %d OK\r\n\r\n", conn->request_info.status_code);
        return;
    }
    if (rc == -1) {
        send_http_error(conn, 500, "Internal Server Error", "put_dir(%s): %s", path,
                        strerror(errno));
        return;
    }
    FILE *fp = fopen(path, "wb+");
    if (fp == nullptr) {
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, strerror(errno));
        return;
    }
    long long r1 = 0, r2 = 0;
    const char *range = web_get_header(conn, "Content-Range");
    if (range != nullptr && sscanf(range, "bytes=%lld-%lld", &r1, &r2) > 0 && r1 >= 0) {
        conn->request_info.status_code = 206;
        fseeko(fp, r1, SEEK_SET);
    }
    if (forward_body_data(conn, fp, -1, nullptr)) {
        web_printf(conn, "HTTP/1.1 %d OK\r\n\r\n", conn->request_info.status_code);
    }
    fclose(fp);
}

void delete_file(web_connection *conn, const char *path) {
    if (remove(path) == 0) {
        send_http_error(conn, 200, "OK", "%s", "");
    } else {
        send_http_error(conn, 500, "Internal Server Error", "remove(%s): %s", path,
                        strerror(errno));
    }
}

void handle_propfind(web_connection *conn, const char *path, web_file_status *st) {
    const char *depth = web_get_header(conn, "Depth");
    conn->must_close = 1;
    conn->request_info.status_code = 207;
    web_printf(conn, "%s",
               "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n"
               "Content-Type: text/xml; charset=utf-8\r\n\r\n");
    conn->num_bytes_sent += web_printf(
        conn, "%s", "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d='DAV:'>\n");
    print_props(conn, conn->request_info.uri, st);

    const char *listing = opt(conn->ctx, ENABLE_DIRECTORY_LISTING);
    if (st->is_directory && listing != nullptr && lowercase_equal(listing, "yes") &&
        (depth == nullptr || strcmp(depth, "0") != 0)) {
        if (DIR *dir = opendir(path)) {
            while (dirent *dp = readdir(dir)) {
                if (dp->d_name[0] == '.') continue;  // never served, so never listed
                std::string entry_path = std::string(path) + "/" + dp->d_name;
                web_file_status entry{};
                web_stat(entry_path.c_str(), &entry);
                std::string href = std::string(conn->request_info.uri) + dp->d_name;
                print_props(conn, href.c_str(), &entry);
            }
            closedir(dir);
        }
    }
    conn->num_bytes_sent += web_printf(conn, "%s", "</d:multistatus>\n");
}
