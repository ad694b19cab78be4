// Static files: MIME types, dates and validators, ranges.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "web/internal.h"

namespace {

struct MimeRow {
    const char *extension;
    const char *type;
};

// Searched in order as case-insensitive suffixes; the first row whose extension ends the path
// wins.
constexpr MimeRow kBuiltinMimeTypes[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".shtm", "text/html"},
    {".shtml", "text/html"},
    {".css", "text/css"},
    {".js", "application/x-javascript"},
    {".ico", "image/x-icon"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".torrent", "application/x-bittorrent"},
    {".wav", "audio/x-wav"},
    {".mp3", "audio/x-mp3"},
    {".mid", "audio/mid"},
    {".m3u", "audio/x-mpegurl"},
    {".ram", "audio/x-pn-realaudio"},
    {".xml", "text/xml"},
    {".xslt", "application/xml"},
    {".ra", "audio/x-pn-realaudio"},
    {".doc", "application/msword"},
    {".exe", "application/octet-stream"},
    {".zip", "application/x-zip-compressed"},
    {".xls", "application/excel"},
    {".tgz", "application/x-tar-gz"},
    {".tar", "application/x-tar"},
    {".gz", "application/x-gunzip"},
    {".arj", "application/x-arj-compressed"},
    {".rar", "application/x-arj-compressed"},
    {".rtf", "application/rtf"},
    {".pdf", "application/pdf"},
    {".swf", "application/x-shockwave-flash"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mp4", "video/mp4"},
    {".m4v", "video/x-m4v"},
    {".asf", "video/x-ms-asf"},
    {".avi", "video/x-msvideo"},
    {".bmp", "image/bmp"},
};

constexpr const char *kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Maps the case-sensitive three-letter English abbreviations to 0–11. Anything else gives -1.
int month_number(const char *name) {
    for (int i = 0; i < 12; i++) {
        if (strcmp(name, kMonthNames[i]) == 0) return i;
    }
    return -1;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Seconds since 1970 of a UTC date, without the C library's time zone.
time_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    // Days before the first of each month in a common year, indexed by the 0-based month from
    // month_number.
    static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t days = 0;
    // Adds whole years one at a time from 1970, so the loop length grows with the year.
    for (int y = 1970; y < year; y++) days += is_leap(y) ? 366 : 365;
    // Worked example, 1 March 1972: 365+365 = 730, plus 59 for January and February, plus 1
    // because 1972 is leap and the month is past February, plus day-1 = 0. That gives 790 days.
    days += kDaysBefore[month] + (month > 1 && is_leap(year) ? 1 : 0) + day - 1;
    return static_cast<time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// The extra_mime_types entry or built-in type for a path.
web_vec mime_type_of(const web_context *ctx, const char *path) {
    size_t path_len = strlen(path);
    const char *list = opt(ctx, EXTRA_MIME_TYPES);
    web_vec ext, type;
    // Each extra_mime_types entry is a case-insensitive suffix match and is checked before the
    // built-in table. The web_vec points into the option text with a length, which is why the head
    // prints it with %.*s.
    while ((list = next_option(list, &ext, &type)) != nullptr) {
        if (ext.len <= path_len && lowercase_nequal(path + path_len - ext.len, ext.ptr, ext.len)) {
            return type;
        }
    }
    const char *builtin = get_builtin_mime_type(path);
    return {builtin, strlen(builtin)};
}

}  // namespace

const char *get_builtin_mime_type(const char *path) {
    size_t path_len = strlen(path);
    for (const MimeRow &row : kBuiltinMimeTypes) {
        size_t ext_len = strlen(row.extension);
        // The path must be strictly longer than the extension, so a bare ".html" is not typed by
        // this row.
        if (path_len > ext_len && lowercase_equal(path + path_len - ext_len, row.extension)) {
            return row.type;
        }
    }
    return "text/plain";
}

// Uses stat, which follows symbolic links. On failure it returns -1 and leaves out untouched.
int web_stat(const char *path, web_file_status *out) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    out->size = st.st_size;
    out->mtime = st.st_mtime;
    out->is_directory = S_ISDIR(st.st_mode);
    return 0;
}

// The first layout whose sscanf fills all six fields decides the result; the third skips a leading
// day name such as "Sun,". A known month and a year after 1970 give seconds. Any other input,
// including years up to 1970, gives 0.
time_t parse_date_string(const char *datetime) {
    static constexpr const char *kFormats[] = {
        "%d/%3s/%d %d:%d:%d",
        "%d %3s %d %d:%d:%d",
        "%*3s, %d %3s %d %d:%d:%d",
        "%d-%3s-%d %d:%d:%d",
    };
    // %3s stores at most three characters plus the terminator, well inside 32 bytes.
    char month_str[32];
    int second, minute, hour, day, year;
    for (const char *format : kFormats) {
        if (sscanf(datetime, format, &day, month_str, &year, &hour, &minute, &second) == 6) {
            int month = month_number(month_str);
            if (month != -1 && year > 1970) {
                return utc_seconds(year, month, day, hour, minute, second);
            }
            return 0;
        }
    }
    return 0;
}

// Formats t in UTC in the HTTP date layout ending in "GMT", cut to buf_len by strftime.
void gmt_time_string(char *buf, size_t buf_len, const time_t *t) {
    struct tm tm_utc;
    gmtime_r(t, &tm_utc);
    strftime(buf, buf_len, "%a, %d %b %Y %H:%M:%S GMT", &tm_utc);
}

// An unparsable header gives 0, which any mtime after 1970 exceeds, so the file is sent in full.
int is_not_modified(const web_connection *conn, const web_file_status *st) {
    const char *ims = web_get_header(conn, "If-Modified-Since");
    return ims != nullptr && st->mtime <= parse_date_string(ims);
}

// Opens the file, works out an optional single byte range, and sends the whole head in one write.
// It then copies the body unless the method is HEAD. The file descriptor is closed on every path
// after a successful open.
void handle_file_request(web_connection *conn, const char *path, web_file_status *st) {
    web_vec mime = mime_type_of(conn->ctx, path);
    int64_t cl = st->size;
    conn->request_info.status_code = 200;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, strerror(errno));
        return;
    }

    const char *reason = "OK";
    char range[128] = "";
    long long r1 = 0, r2 = 0;
    const char *range_header = web_get_header(conn, "Range");
    // n counts the fields filled. "bytes=100-" gives 1 and "bytes=100-199" gives 2. "bytes=-500"
    // reads -500 into r1 with n 1, which the check below rejects, so the whole file is sent.
    int n = range_header == nullptr ? 0 : sscanf(range_header, "bytes=%lld-%lld", &r1, &r2);
    // A range that starts outside the file or ends before it starts is
    // served whole: seeking there would send a negative length.
    if (n > 0 && r1 >= 0 && r1 < st->size && (n == 1 || r2 >= r1)) {
        conn->request_info.status_code = 206;
        reason = "Partial Content";
        lseek(fd, static_cast<off_t>(r1), SEEK_SET);
        cl = n == 2 ? r2 - r1 + 1 : st->size - r1;
        // Clamped to the file's end. For example, "bytes=0-999999" on a 1000-byte file sends 1000
        // bytes with "Content-Range: bytes 0-999/1000".
        if (cl > st->size - r1) cl = st->size - r1;
        web_snprintf(conn, range, sizeof(range), "Content-Range: bytes %lld-%lld/%lld\r\n", r1,
                     r1 + static_cast<long long>(cl) - 1, static_cast<long long>(st->size));
    }

    char date[64], last_modified[64], etag[64];
    time_t now = time(nullptr);
    gmt_time_string(date, sizeof(date), &now);
    gmt_time_string(last_modified, sizeof(last_modified), &st->mtime);
    // The validator joins the mtime and the low 32 bits of the size in hex, so changing either
    // changes the Etag.
    web_snprintf(conn, etag, sizeof(etag), "%lx.%lx", static_cast<unsigned long>(st->mtime),
                 static_cast<unsigned long>(static_cast<uint32_t>(st->size)));

    // One write for the whole head.
    web_printf(conn,
               "HTTP/1.1 %d %s\r\nDate: %s\r\nLast-Modified: %s\r\nEtag: \"%s\"\r\n"
               "Content-Type: %.*s\r\nContent-Length: %lld\r\nConnection: %s\r\n"
               "Accept-Ranges: bytes\r\n%s%s\r\n",
               conn->request_info.status_code, reason, date, last_modified, etag,
               static_cast<int>(mime.len), mime.ptr, static_cast<long long>(cl),
               suggest_connection_header(conn), allowed_origin_line(conn->ctx).c_str(), range);

    // HEAD gets the same head, Content-Length included, but no body.
    if (strcmp(conn->request_info.request_method, "HEAD") != 0) {
        char buf[1024];
        // Copies in 1 KiB chunks until cl bytes have gone. A failed or empty read, or a write that
        // takes less than the chunk, stops early. num_bytes_sent counts only what web_write
        // reported.
        while (cl > 0) {
            size_t want =
                cl > static_cast<int64_t>(sizeof(buf)) ? sizeof(buf) : static_cast<size_t>(cl);
            ssize_t got = read(fd, buf, want);
            if (got <= 0) break;
            int written = web_write(conn, buf, static_cast<size_t>(got));
            if (written > 0) conn->num_bytes_sent += written;
            if (written != got) break;
            cl -= got;
        }
    }
    close(fd);
}
