// multipart/form-data upload into files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "web/internal.h"

namespace {

// The file name of one part's headers, or "" when there is none.
std::string part_file_name(char *headers) {
    // Holds a quoted file name of at most 1023 characters; the width in the format leaves room for
    // the NUL.
    char fname[1024];
    for (char *line = headers; line != nullptr && *line != '\0';) {
        char *eol = strstr(line, "\r\n");
        if (eol != nullptr) *eol = '\0';
        // Exactly two words must come between the colon and filename=, as in form-data; name="f";
        // filename="a.txt", which yields a.txt. Each CRLF is cut to a NUL first, so the caller's
        // headers are changed in place.
        if (sscanf(line, "Content-Disposition: %*s %*s filename=\"%1023[^\"]", fname) == 1) {
            return fname;
        }
        line = eol == nullptr ? nullptr : eol + 2;
    }
    return "";
}

std::string target_path(const char *dir, const char *fixed_name, const std::string &client_name) {
    if (fixed_name != nullptr) return std::string(dir) + "/" + fixed_name;
    // Only what follows the client's last slash is kept: a/b/c.txt under dir gives dir/c.txt. A
    // fixed name is used exactly as given.
    size_t slash = client_name.find_last_of('/');
    return std::string(dir) + "/" +
           (slash == std::string::npos ? client_name : client_name.substr(slash + 1));
}

// Replaces what the name held with a file made anew, never written through
// a link or a file planted under the name (a name planted again meanwhile
// fails the upload), readable by the server's own user alone: an upload
// may hold a key.
FILE *create_anew(const std::string &path) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *fp = fchmod(fd, 0600) == 0 ? fdopen(fd, "wb") : nullptr;
    if (fp == nullptr) close(fd);
    return fp;
}

// Keeps the len bytes already in buf and reads until size bytes are held or a read returns zero or
// less; returns the new length.
int fill(web_connection *conn, char *buf, int len, int size) {
    int n;
    while (len < size && (n = web_read(conn, buf + len, static_cast<size_t>(size - len))) > 0) {
        len += n;
    }
    return len;
}

}  // namespace

int web_upload(web_connection *conn, const char *destination_dir, const char *fixed_name) {
    const char *ctype = web_get_header(conn, "Content-Type");
    const char *bp = ctype == nullptr ? nullptr : strstr(ctype, "boundary=");
    char boundary[100] = "";
    // The boundary may be quoted or bare, up to 99 characters; without one nothing is uploaded and
    // 0 is returned.
    if (bp == nullptr ||
        (sscanf(bp, "boundary=\"%99[^\"]\"", boundary) != 1 &&
         sscanf(bp, "boundary=%99s", boundary) != 1) ||
        boundary[0] == '\0') {
        return 0;
    }
    int bl = static_cast<int>(strlen(boundary));
    char buf[1024];
    int len = 0, num_uploaded_files = 0;
    for (;;) {
        len = fill(conn, buf, len, sizeof(buf));
        int headers_len = get_request_len(buf, len);
        // A result of zero or less ends the upload.
        if (headers_len <= 0) break;
        // Headers are looked at on a copy: the buffer keeps raw body bytes.
        std::string headers(buf, static_cast<size_t>(headers_len));
        std::string fname = part_file_name(headers.data());
        // A part without a file name ends the upload, so no later part is read.
        if (fname.empty()) break;
        // Body bytes read along with the headers move to the front of the buffer.
        len -= headers_len;
        memmove(buf, buf + headers_len, static_cast<size_t>(len));

        std::string path = target_path(destination_dir, fixed_name, fname);
        FILE *fp = create_anew(path);
        if (fp == nullptr) break;
        bool part_done = false;
        for (;;) {
            int i = 0;
            // Looks for CRLF, two dashes and the boundary, which needs bl + 4 bytes from i; for a
            // boundary of 10 bytes, 14.
            for (; i + bl + 4 <= len; i++) {
                if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '-' &&
                    buf[i + 3] == '-' &&
                    memcmp(buf + i + 4, boundary, static_cast<size_t>(bl)) == 0) {
                    break;
                }
            }
            // Found: the bytes before it end the file. The delimiter is dropped, and what follows
            // it stays for the next part's headers.
            if (i + bl + 4 <= len) {
                fwrite(buf, 1, static_cast<size_t>(i), fp);
                fflush(fp);
                num_uploaded_files++;
                len -= i + bl + 4;
                memmove(buf, buf + i + bl + 4, static_cast<size_t>(len));
                part_done = true;
                break;
            }
            // Not found: the last bl + 4 bytes stay, since a delimiter may begin in them and end
            // in the next read; all before them goes to the file.
            if (len > bl + 4) {
                int keep = bl + 4;
                fwrite(buf, 1, static_cast<size_t>(len - keep), fp);
                memmove(buf, buf + len - keep, static_cast<size_t>(keep));
                len = keep;
            }
            int n = web_read(conn, buf + len, sizeof(buf) - static_cast<size_t>(len));
            // A failed read leaves part_done false, so the file is closed with what it holds, is
            // not counted, and the upload ends.
            if (n <= 0) break;
            len += n;
        }
        fclose(fp);
        if (!part_done) break;
    }
    // The number of parts whose closing delimiter was found.
    return num_uploaded_files;
}
