// CGI programs: the environment, the program's input and its answer.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "web/cgi_process.h"
#include "web/internal.h"

namespace {

// The child's environment: a 4096-byte block with at most 62 variables;
// a variable that does not fit is dropped.
struct CgiEnv {
    // The "NAME=value" strings sit back to back, each ended by its own NUL; len is the offset of
    // the next free byte.
    char buf[4096];
    int len = 0;
    // 63 slots: at most 62 variables plus the null entry that prepare_cgi_environment stores at
    // vars[nvars].
    char *vars[63] = {};
    int nvars = 0;

    // A variable is added only when it fits whole, so execve never sees a cut value. With len 4090
    // (space 6), "PATH=/usr" needs n = 9 ≥ 6 and is dropped. len stays 4090, so a shorter later
    // variable may still fit.
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        int space = static_cast<int>(sizeof(buf)) - len;
        if (space <= 2 || nvars >= 62) return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, static_cast<size_t>(space), fmt, ap);
        va_end(ap);
        if (n < 0 || n >= space) {
            buf[len] = '\0';
            return;
        }
        vars[nvars++] = buf + len;
        // n + 1 steps over the NUL vsnprintf wrote, so the next variable starts after it.
        len += n + 1;
    }
};

// Variables are added in a fixed order: server values, request data, a few inherited from the
// server's own environment, one HTTP_ variable per header, then the CGI_ENVIRONMENT entries. Once
// the block is full, the later ones are the ones dropped.
void prepare_cgi_environment(web_connection *conn, const char *prog, CgiEnv *env) {
    web_context *ctx = conn->ctx;
    const web_request_info &ri = conn->request_info;
    env->add("SERVER_NAME=%s", opt(ctx, AUTHENTICATION_DOMAIN));
    env->add("SERVER_ROOT=%s", opt(ctx, DOCUMENT_ROOT));
    env->add("DOCUMENT_ROOT=%s", opt(ctx, DOCUMENT_ROOT));
    env->add("GATEWAY_INTERFACE=CGI/1.1");
    env->add("SERVER_PROTOCOL=HTTP/1.1");
    env->add("REDIRECT_STATUS=200");
    env->add("SERVER_PORT=%d", ri.local_port);
    env->add("REQUEST_METHOD=%s", ri.request_method);
    env->add("REMOTE_ADDR=%s", ri.remote_address);
    env->add("REMOTE_PORT=%d", ri.remote_port);
    env->add("REQUEST_URI=%s", ri.uri);
    const char *uri_slash = strrchr(ri.uri, '/');
    const char *prog_slash = strrchr(prog, '/');
    // The URI up to its last slash, then the program's last slash and name. For example, URI
    // "/cgi-bin/x/t.cgi" and prog "/www/x/t.cgi" give "/cgi-bin/x/t.cgi".
    env->add("SCRIPT_NAME=%.*s%s", static_cast<int>(uri_slash - ri.uri), ri.uri,
             prog_slash != nullptr ? prog_slash : prog);
    env->add("SCRIPT_FILENAME=%s", prog);
    env->add("PATH_TRANSLATED=%s", prog);
    env->add("HTTPS=%s", ri.is_ssl ? "on" : "off");
    if (const char *s = web_get_header(conn, "Content-Type")) env->add("CONTENT_TYPE=%s", s);
    if (ri.query_string != nullptr) env->add("QUERY_STRING=%s", ri.query_string);
    if (const char *s = web_get_header(conn, "Content-Length")) env->add("CONTENT_LENGTH=%s", s);
    if (const char *s = getenv("PATH")) env->add("PATH=%s", s);
    if (conn->path_info != nullptr) env->add("PATH_INFO=%s", conn->path_info);
    if (const char *s = getenv("LD_LIBRARY_PATH")) env->add("LD_LIBRARY_PATH=%s", s);
    if (const char *s = getenv("PERLLIB")) env->add("PERLLIB=%s", s);
    if (ri.remote_user != nullptr) {
        env->add("REMOTE_USER=%s", ri.remote_user);
        env->add("AUTH_TYPE=Digest");
    }
    // Header names become upper case with '-' turned to '_', e.g. "X-Forwarded-For" gives
    // HTTP_X_FORWARDED_FOR.
    for (int i = 0; i < ri.num_headers; i++) {
        std::string name = ri.http_headers[i].name;
        for (char &c : name) c = c == '-' ? '_' : static_cast<char>(toupper(c));
        // HTTP_PROXY names the proxy of many programs and libraries: a client
        // must not choose it through a "Proxy" header.
        if (name == "PROXY") continue;
        env->add("HTTP_%s=%s", name.c_str(), ri.http_headers[i].value);
    }
    const char *list = opt(ctx, CGI_ENVIRONMENT);
    web_vec var;
    while ((list = next_option(list, &var, nullptr)) != nullptr) {
        // Each configured entry is copied verbatim, so it must already read NAME=value.
        env->add("%.*s", static_cast<int>(var.len), var.ptr);
    }
    env->vars[env->nvars] = nullptr;
}

// The program's header block, as much as came before the deadline or its
// end; the header length as get_request_len gives it.
int read_cgi_headers(cgi_process *child, char *buf, int size, int *data_len) {
    // n starts at 1 so the first read happens. The loop ends when the buffer is full, the header
    // end is found, or read_output returns 0 (end, error or deadline).
    int headers_len = 0, n = 1;
    while (*data_len < size && headers_len == 0 && n > 0) {
        n = child->read_output(buf + *data_len, static_cast<size_t>(size - *data_len));
        if (n > 0) {
            *data_len += n;
            // The whole buffer is rescanned after each read, because the blank line ending the
            // headers may be split across two reads.
            headers_len = get_request_len(buf, *data_len);
        }
    }
    return headers_len;
}

void send_cgi_answer(web_connection *conn, cgi_process *child) {
    char buf[1024];
    int data_len = 0;
    int headers_len = read_cgi_headers(child, buf, sizeof(buf), &data_len);
    // This also covers 1024 bytes filled with no header end found, or output that ended first.
    if (headers_len <= 0) {
        send_http_error(conn, 500, "Internal Server Error",
                        "CGI program sent malformed HTTP headers: [%.*s]", data_len, buf);
        return;
    }
    // headers_len - 1 is the last byte of the ending blank line. A NUL there stops header parsing
    // before any body bytes that follow in buf.
    buf[headers_len - 1] = '\0';
    web_request_info ri{};
    char *p = buf;
    // The child's header block parses like request headers.
    for (int i = 0; i < WEB_MAX_HEADERS; i++) {
        // Each pass takes a name up to ':' and a value up to the line end; an empty name ends the
        // list.
        ri.http_headers[i].name = skip_quoted(&p, ":", " ", 0);
        ri.http_headers[i].value = skip_quoted(&p, "\r\n", " \r\n", 0);
        if (ri.http_headers[i].name[0] == '\0') break;
        ri.num_headers = i + 1;
    }
    auto header = [&ri](const char *name) -> const char * {
        for (int i = 0; i < ri.num_headers; i++) {
            if (lowercase_equal(name, ri.http_headers[i].name)) return ri.http_headers[i].value;
        }
        return nullptr;
    };
    const char *reason = "OK";
    std::string status_reason;
    // For "404 Not Found", atoi gives 404, and skipping digits and spaces leaves the reason "Not
    // Found".
    if (const char *status = header("Status")) {
        conn->request_info.status_code = atoi(status);
        const char *r = status;
        while (isdigit(static_cast<unsigned char>(*r))) r++;
        while (*r == ' ') r++;
        status_reason = r;
        reason = status_reason.c_str();
    } else if (header("Location") != nullptr) {
        conn->request_info.status_code = 302;
    } else {
        conn->request_info.status_code = 200;
    }
    if (const char *c = header("Connection"); c != nullptr && lowercase_equal(c, "keep-alive")) {
        conn->must_close = 1;
    }
    // Every header of the program, Status included, is relayed as it came, after the server's own
    // status line.
    web_printf(conn, "HTTP/1.1 %d %s\r\n", conn->request_info.status_code, reason);
    for (int i = 0; i < ri.num_headers; i++) {
        web_printf(conn, "%s: %s\r\n", ri.http_headers[i].name, ri.http_headers[i].value);
    }
    web_write(conn, "\r\n", 2);
    // Body bytes that arrived in the same reads as the headers are sent first.
    conn->num_bytes_sent +=
        web_write(conn, buf + headers_len, static_cast<size_t>(data_len - headers_len));
    int n;
    // The rest is streamed until read_output returns 0, at end of output, on error or at the
    // deadline.
    while ((n = child->read_output(buf, sizeof(buf))) > 0) {
        conn->num_bytes_sent += web_write(conn, buf, static_cast<size_t>(n));
    }
    // Cut off by the time limit: only closing tells the client where it ends.
    if (child->timed_out) conn->must_close = 1;
}

}  // namespace

// prog is split into a directory ("." when it has no slash) and a bare name. With CGI_INTERPRETER,
// the interpreter is executed with argv {interpreter, name}; otherwise the name itself, with argv
// {name}. Since execve does not search PATH, the bare name is found relative to the directory the
// child changes into.
void handle_cgi_request(web_connection *conn, const char *prog) {
    CgiEnv env;
    prepare_cgi_environment(conn, prog, &env);
    std::string dir = prog;
    size_t slash = dir.find_last_of('/');
    std::string program = slash == std::string::npos ? dir : dir.substr(slash + 1);
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    const char *interpreter = opt(conn->ctx, CGI_INTERPRETER);
    std::string file = interpreter != nullptr ? interpreter : program;
    std::vector<char *> argv;
    if (interpreter != nullptr) argv.push_back(file.data());
    argv.push_back(program.data());

    cgi_process child;
    // On false, start has already answered with an error; child's destructor kills and reaps the
    // program on every return path.
    if (!child.start(conn, dir, file, argv, env.vars)) return;
    // Only POST bodies are forwarded. When forwarding fails, forward_body_data has already
    // answered, so no CGI answer is sent.
    bool forwarded = strcmp(conn->request_info.request_method, "POST") != 0 ||
                     forward_body_data(conn, [&child](const char *data, size_t len) {
                         return child.write_input(data, len);
                     });
    if (forwarded) {
        // The program sees the end of its input before its answer is read.
        child.close_input();
        send_cgi_answer(conn, &child);
    }
    if (child.timed_out) {
        web_log_error(conn, "%s: %s: time limit reached", "handle_cgi_request", prog);
    }
}
