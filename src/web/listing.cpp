// HTML index of a directory.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "web/internal.h"
#include "web/percent.h"

namespace {

struct DirEntry {
    std::string name;
    web_file_status st;
};

// Exact bytes below 1024, otherwise one decimal in k, M or G in steps of 1024. For example, 1536
// gives "1.5k" and 0x100000 gives "1.0M". Directories show "[DIRECTORY]" whatever their size.
std::string size_text(const web_file_status &st) {
    char buf[64];
    double size = static_cast<double>(st.size);
    if (st.is_directory) {
        snprintf(buf, sizeof(buf), "%s", "[DIRECTORY]");
    } else if (st.size < 1024) {
        snprintf(buf, sizeof(buf), "%lu", static_cast<unsigned long>(st.size));
    } else if (st.size < 0x100000) {
        snprintf(buf, sizeof(buf), "%.1fk", size / 1024.0);
    } else if (st.size < 0x40000000) {
        snprintf(buf, sizeof(buf), "%.1fM", size / 1048576);
    } else {
        snprintf(buf, sizeof(buf), "%.1fG", size / 1073741824);
    }
    return buf;
}

// Directories first; then by name, size or time as the query asks, each
// group reversed for a second letter 'd'.
void sort_entries(std::vector<DirEntry> &entries, const char *query) {
    // The first query letter picks the key: 's' for size, 'd' for modification time, anything else
    // for name. No query sorts by name, ascending.
    char key = query != nullptr && query[0] != '\0' ? query[0] : 'n';
    bool descending = query != nullptr && query[0] != '\0' && query[1] == 'd';
    std::stable_sort(entries.begin(), entries.end(), [&](const DirEntry &a, const DirEntry &b) {
        // Compared before descending is applied, so directories stay first in both orders.
        if (a.st.is_directory != b.st.is_directory) return a.st.is_directory > b.st.is_directory;
        int cmp;
        if (key == 's') {
            cmp = a.st.size == b.st.size ? 0 : a.st.size < b.st.size ? -1 : 1;
        } else if (key == 'd') {
            cmp = a.st.mtime == b.st.mtime ? 0 : a.st.mtime < b.st.mtime ? -1 : 1;
        } else {
            cmp = strcmp(a.name.c_str(), b.name.c_str());
        }
        // stable_sort keeps readdir order among entries with equal keys.
        return descending ? cmp > 0 : cmp < 0;
    });
}

// The link is the request URI followed by the name as percent_encode returns it. The visible text
// is the name as read. Times are shown in local time.
void print_dir_entry(web_connection *conn, const DirEntry &e) {
    char mod[64];
    struct tm tm_local;
    localtime_r(&e.st.mtime, &tm_local);
    strftime(mod, sizeof(mod), "%d-%b-%Y %H:%M", &tm_local);
    const char *slash = e.st.is_directory ? "/" : "";
    const std::string link = percent_encode(e.name, "$,;()", HexCase::lower);
    conn->num_bytes_sent += web_printf(
        conn,
        "<tr><td><a href=\"%s%s%s\">%s%s</a></td><td>&nbsp;%s</td><td>&nbsp;&nbsp;%s</td></tr>\n",
        conn->request_info.uri, link.c_str(), slash, e.name.c_str(), slash, mod,
        size_text(e.st).c_str());
}

}  // namespace

// Reads and stats every entry before writing anything. An opendir failure can therefore still get
// a proper 500 answer.
void handle_directory_request(web_connection *conn, const char *dir) {
    DIR *dirp = opendir(dir);
    if (dirp == nullptr) {
        send_http_error(conn, 500, "Cannot open directory", "Error: opendir(%s): %s", dir,
                        strerror(errno));
        return;
    }
    std::vector<DirEntry> entries;
    entries.reserve(128);
    while (dirent *dp = readdir(dirp)) {
        // This also drops "." and "..". The parent link is written separately below.
        if (dp->d_name[0] == '.') continue;  // never served, so never listed
        DirEntry e{dp->d_name, {}};
        std::string path = std::string(dir) + "/" + dp->d_name;
        // An entry whose stat fails is still listed, with zeroed status: size 0, not a directory,
        // and time zero.
        if (web_stat(path.c_str(), &e.st) != 0) e.st = {};
        entries.push_back(std::move(e));
    }
    closedir(dirp);

    const char *uri = conn->request_info.uri;
    const char *query = conn->request_info.query_string;
    // Column links ask for the opposite order. After "?nd" they read "?na", "?da" and "?sa";
    // otherwise they end in 'd'.
    char sort_direction = query != nullptr && query[0] != '\0' && query[1] == 'd' ? 'a' : 'd';
    // The page carries no Content-Length, so closing the connection is what marks the end of the
    // body.
    conn->must_close = 1;
    web_printf(conn, "%s",
               "HTTP/1.1 200 OK\r\nConnection: close\r\n"
               "Content-Type: text/html; charset=utf-8\r\n\r\n");
    // Only the HTML body is added to num_bytes_sent, not the head written above.
    conn->num_bytes_sent += web_printf(
        conn,
        "<html><head><title>Index of %s</title><style>th {text-align: left;}</style></head>"
        "<body><h1>Index of %s</h1><pre><table cellpadding=\"0\"><tr><th><a href=\"?n%c\">Name"
        "</a></th><th><a href=\"?d%c\">Modified</a></th><th><a href=\"?s%c\">Size</a></th>"
        "</tr><tr><td colspan=\"3\"><hr></td></tr>",
        uri, uri, sort_direction, sort_direction, sort_direction);
    conn->num_bytes_sent += web_printf(
        conn, "<tr><td><a href=\"%s%s\">%s</a></td><td>&nbsp;%s</td><td>&nbsp;&nbsp;%s</td></tr>\n",
        uri, "..", "Parent directory", "-", "-");
    sort_entries(entries, query);
    for (const DirEntry &e : entries) print_dir_entry(conn, e);
    conn->num_bytes_sent += web_printf(conn, "%s", "</table></body></html>");
    // Set after the whole page is written.
    conn->request_info.status_code = 200;
}
