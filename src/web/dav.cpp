// DELETE and PROPFIND.
#include <dirent.h>

#include <cstring>
#include <string>

#include "web/internal.h"

namespace {

// Writes one response element: the href as given, a collection marker for directories, the size,
// and the modification time as a GMT string.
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

// Success is also answered through send_http_error, with status 200 and an empty text.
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
    // The answer carries no Content-Length, so closing the connection marks its end.
    conn->must_close = 1;
    conn->request_info.status_code = 207;
    web_printf(conn, "%s",
               "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n"
               "Content-Type: text/xml; charset=utf-8\r\n\r\n");
    conn->num_bytes_sent += web_printf(
        conn, "%s", "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d='DAV:'>\n");
    print_props(conn, conn->request_info.uri, st);

    const char *listing = opt(conn->ctx, ENABLE_DIRECTORY_LISTING);
    // Children are listed only when listing is enabled and Depth is absent or anything but "0".
    // Only one level is listed, never deeper.
    if (st->is_directory && listing != nullptr && lowercase_equal(listing, "yes") &&
        (depth == nullptr || strcmp(depth, "0") != 0)) {
        if (DIR *dir = opendir(path)) {
            while (dirent *dp = readdir(dir)) {
                if (dp->d_name[0] == '.') continue;  // never served, so never listed
                std::string entry_path = std::string(path) + "/" + dp->d_name;
                web_file_status entry{};
                web_stat(entry_path.c_str(), &entry);
                // The entry name is appended directly to the request URI, so "/dir/" gives
                // "/dir/f".
                std::string href = std::string(conn->request_info.uri) + dp->d_name;
                print_props(conn, href.c_str(), &entry);
            }
            closedir(dir);
        }
    }
    conn->num_bytes_sent += web_printf(conn, "%s", "</d:multistatus>\n");
}
