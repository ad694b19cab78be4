// PUT: the body goes to a temporary file beside the target, which replaces
// the target only once the whole body arrived, so a short or failed upload
// never destroys the file. A ranged PUT writes into a copy of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// A new file beside path, named so that it is never served (a dot-file);
// -1 on failure.
int open_temporary_beside(const char *path, mode_t mode, std::string *tmp) {
    static std::atomic<unsigned> counter{0};
    const char *slash = strrchr(path, '/');
    std::string dir(path, slash == nullptr ? 0 : static_cast<size_t>(slash + 1 - path));
    for (int attempt = 0; attempt < 100; attempt++) {
        *tmp = dir + ".put-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        int fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd != -1 || errno != EEXIST) return fd;
    }
    return -1;
}

bool copy_file(const char *from, int to_fd) {
    int from_fd = open(from, O_RDONLY | O_CLOEXEC);
    if (from_fd == -1) return false;
    char buf[4096];
    ssize_t n;
    bool ok = true;
    while (ok && (n = read(from_fd, buf, sizeof(buf))) != 0) {
        ok = n > 0 && write(to_fd, buf, static_cast<size_t>(n)) == n;
    }
    close(from_fd);
    return ok;
}

// The temporary file, filled with the old content when a range is written
// into it; -1 after an error response.
int prepare_temporary(web_connection *conn, const char *path, bool exists, long long range_start,
                      std::string *tmp) {
    struct stat old {};
    if (exists && stat(path, &old) != 0) exists = false;
    int fd = open_temporary_beside(path, exists ? 0600 : 0666, tmp);
    if (fd == -1) {
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, strerror(errno));
        return -1;
    }
    bool ok = !exists || fchmod(fd, old.st_mode & 07777) == 0;
    if (ok && exists && range_start >= 0) ok = copy_file(path, fd);
    if (ok && range_start > 0) ok = lseek(fd, static_cast<off_t>(range_start), SEEK_SET) != -1;
    if (!ok) {
        int error = errno;
        close(fd);
        unlink(tmp->c_str());
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, strerror(error));
        return -1;
    }
    return fd;
}

}  // namespace

void put_file(web_connection *conn, const char *path) {
    web_file_status st;
    bool exists = web_stat(path, &st) == 0;
    conn->request_info.status_code = exists ? 200 : 201;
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
    if (exists && st.is_directory) {
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path,
                        strerror(EISDIR));
        return;
    }
    long long r1 = -1, r2 = 0;
    const char *range = web_get_header(conn, "Content-Range");
    if (range == nullptr || sscanf(range, "bytes=%lld-%lld", &r1, &r2) < 1 || r1 < 0) r1 = -1;
    if (r1 >= 0) conn->request_info.status_code = 206;

    std::string tmp;
    int fd = prepare_temporary(conn, path, exists, r1, &tmp);
    if (fd == -1) return;
    FILE *fp = fdopen(fd, "wb");
    if (fp == nullptr) {
        close(fd);
        unlink(tmp.c_str());
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, strerror(errno));
        return;
    }
    // A body that does not arrive whole is answered by forward_body_data.
    bool received = forward_body_data(
        conn, [fp](const char *data, size_t len) { return fwrite(data, 1, len, fp) == len; });
    const char *failed = nullptr;
    if (fclose(fp) != 0) {
        failed = "write";
    } else if (received && rename(tmp.c_str(), path) != 0) {
        failed = "rename";
    }
    if (received && failed == nullptr) {
        web_printf(conn, "HTTP/1.1 %d OK\r\n\r\n", conn->request_info.status_code);
        return;
    }
    int error = errno;
    unlink(tmp.c_str());
    if (received) {
        send_http_error(conn, 500, "Internal Server Error", "%s(%s): %s", failed, path,
                        strerror(error));
    }
}
