// Server-side includes: #include and #exec tags in pages.
#include <fcntl.h>

#include <cstring>
#include <string>

#include "web/internal.h"

namespace {

// An include nested deeper than this is logged and skipped; the page around it still goes out.
constexpr int kMaxIncludeLevel = 10;

void send_ssi_file(web_connection *conn, const char *path, FILE *fp, int include_level);

// True when the path matches SSI_EXTENSIONS through match_prefix, which also handles its '|'
// alternatives.
bool matches_ssi_pattern(const web_context *ctx, const char *path) {
    const char *pattern = opt(ctx, SSI_EXTENSIONS);
    return pattern != nullptr && match_prefix(pattern, static_cast<int>(strlen(pattern)), path) > 0;
}

// Copies the stream in 1 KiB pieces and counts what was written. It stops at the first short
// write, so a failed connection does not read the rest.
void send_file_data(web_connection *conn, FILE *fp) {
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        int written = web_write(conn, buf, n);
        if (written > 0) conn->num_bytes_sent += written;
        if (written != static_cast<int>(n)) break;
    }
}

// virtual= paths are read under DOCUMENT_ROOT and file= paths as given. A bare quoted name is
// relative to the including file: for "/www/a/page.shtml" the last '/' gives dir_len 7, so
// "x.html" becomes "/www/a/x.html".
void do_ssi_include(web_connection *conn, const char *ssi, char *tag, int include_level) {
    char file_name[1024], path[WEB_PATH_MAX];
    if (sscanf(tag, " virtual=\"%1023[^\"]\"", file_name) == 1) {
        web_snprintf(conn, path, sizeof(path), "%s%c%s", opt(conn->ctx, DOCUMENT_ROOT), '/',
                     file_name);
    } else if (sscanf(tag, " file=\"%1023[^\"]\"", file_name) == 1) {
        web_snprintf(conn, path, sizeof(path), "%s", file_name);
    } else if (sscanf(tag, " \"%1023[^\"]\"", file_name) == 1) {
        const char *slash = strrchr(ssi, '/');
        int dir_len = slash == nullptr ? 0 : static_cast<int>(slash - ssi) + 1;
        web_snprintf(conn, path, sizeof(path), "%.*s%s", dir_len, ssi, file_name);
    } else {
        web_log_error(conn, "Bad SSI #include: [%s]", tag);
        return;
    }
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) {
        web_log_error(conn, "Cannot open SSI #include: [%s]: fopen(%s): %s", tag, path,
                      strerror(errno));
        return;
    }
    fcntl(fileno(fp), F_SETFD, FD_CLOEXEC);
    // An included file that is itself an SSI page is parsed one level deeper rather than copied.
    if (matches_ssi_pattern(conn->ctx, path)) {
        send_ssi_file(conn, path, fp, include_level + 1);
    } else {
        send_file_data(conn, fp);
    }
    fclose(fp);
}

// The quoted command runs through popen and its standard output goes into the page.
void do_ssi_exec(web_connection *conn, char *tag) {
    char cmd[1024];
    if (sscanf(tag, " \"%1023[^\"]\"", cmd) != 1) {
        web_log_error(conn, "Bad SSI #exec: [%s]", tag);
        return;
    }
    FILE *fp = popen(cmd, "r");
    if (fp == nullptr) {
        web_log_error(conn, "Cannot SSI #exec: [%s]: %s", cmd, strerror(errno));
        return;
    }
    send_file_data(conn, fp);
    pclose(fp);
}

// buf holds the whole tag from "<!--#" to '>'. buf+5 is the command name, and buf+12 and buf+9 are
// the first bytes after "include" and "exec".
void run_tag(web_connection *conn, const char *path, char *buf, int len, int include_level) {
    // send_ssi_file keeps a finished tag to at most 1023 bytes, so this terminator fits its
    // 1024-byte buffer.
    buf[len] = '\0';
    if (strncmp(buf + 5, "include", 7) == 0) {
        do_ssi_include(conn, path, buf + 12, include_level);
    } else if (strncmp(buf + 5, "exec", 4) == 0) {
        do_ssi_exec(conn, buf + 9);
    } else {
        web_log_error(conn, "%s: unknown SSI command: \"%s\"", path, buf);
    }
}

// Plain text collects in buf. A '<' flushes it and starts a candidate tag. If the first five bytes
// are not "<!--#", the candidate returns to plain text. A '>' that closes a real tag runs it.
void send_ssi_file(web_connection *conn, const char *path, FILE *fp, int include_level) {
    if (include_level > kMaxIncludeLevel) {
        web_log_error(conn, "SSI #include level is too deep (%s)", path);
        return;
    }
    char buf[1024];
    int len = 0, ch;
    bool in_ssi_tag = false;
    auto flush = [&]() {
        if (len > 0) {
            int written = web_write(conn, buf, static_cast<size_t>(len));
            if (written > 0) conn->num_bytes_sent += written;
        }
        len = 0;
    };
    while ((ch = fgetc(fp)) != EOF) {
        if (in_ssi_tag && ch == '>') {
            in_ssi_tag = false;
            buf[len++] = static_cast<char>(ch);
            // A candidate ended by '>' that is no tag, such as "<b>", stays in buf and goes out as
            // text later.
            if (len > 5 && memcmp(buf, "<!--#", 5) == 0) {
                run_tag(conn, path, buf, len, include_level);
                len = 0;
            }
        } else if (in_ssi_tag) {
            if (len == 5 && memcmp(buf, "<!--#", 5) != 0) {
                in_ssi_tag = false;  // not a tag: plain text
            } else if (len == static_cast<int>(sizeof(buf)) - 2) {
                web_log_error(conn, "%s: SSI tag is too large", path);
                len = 0;
            }
            buf[len++] = static_cast<char>(ch);
        } else if (ch == '<') {
            in_ssi_tag = true;
            flush();
            buf[len++] = static_cast<char>(ch);
        } else {
            buf[len++] = static_cast<char>(ch);
            if (len == static_cast<int>(sizeof(buf))) flush();
        }
    }
    flush();
}

}  // namespace

void handle_ssi_file_request(web_connection *conn, const char *path) {
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) {
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, strerror(errno));
        return;
    }
    // Set before the status line is written, so suggest_connection_header takes it into account.
    conn->must_close = 1;
    conn->request_info.status_code = 200;
    fcntl(fileno(fp), F_SETFD, FD_CLOEXEC);
    web_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: %s\r\n\r\n",
               suggest_connection_header(conn));
    send_ssi_file(conn, path, fp, 0);
    fclose(fp);
}
