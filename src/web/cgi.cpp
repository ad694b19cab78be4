// CGI programs: environment, child process, body forwarding and the
// child's answer.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "web/internal.h"

namespace {

// The child's environment: a 4096-byte block with at most 62 variables;
// a variable that does not fit is dropped.
struct CgiEnv {
    web_connection *conn;
    char buf[4096];
    int len = 0;
    char *vars[63] = {};
    int nvars = 0;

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
        len += n + 1;
    }
};

void prepare_cgi_environment(web_connection *conn, const char *prog, CgiEnv *env) {
    web_context *ctx = conn->ctx;
    const web_request_info &ri = conn->request_info;
    env->conn = conn;
    env->add("SERVER_NAME=%s", opt(ctx, AUTHENTICATION_DOMAIN));
    env->add("SERVER_ROOT=%s", opt(ctx, DOCUMENT_ROOT));
    env->add("DOCUMENT_ROOT=%s", opt(ctx, DOCUMENT_ROOT));
    env->add("GATEWAY_INTERFACE=CGI/1.1");
    env->add("SERVER_PROTOCOL=HTTP/1.1");
    env->add("REDIRECT_STATUS=200");
    env->add("SERVER_PORT=%d", ri.local_port);
    env->add("REQUEST_METHOD=%s", ri.request_method);
    env->add("REMOTE_ADDR=%s", dotted_ip(ri.remote_ip).c_str());
    env->add("REMOTE_PORT=%d", ri.remote_port);
    env->add("REQUEST_URI=%s", ri.uri);
    const char *uri_slash = strrchr(ri.uri, '/');
    const char *prog_slash = strrchr(prog, '/');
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
    for (int i = 0; i < ri.num_headers; i++) {
        std::string name = ri.http_headers[i].name;
        for (char &c : name) c = c == '-' ? '_' : static_cast<char>(toupper(c));
        env->add("HTTP_%s=%s", name.c_str(), ri.http_headers[i].value);
    }
    const char *list = opt(ctx, CGI_ENVIRONMENT);
    web_vec var;
    while ((list = next_option(list, &var, nullptr)) != nullptr) {
        env->add("%.*s", static_cast<int>(var.len), var.ptr);
    }
    env->vars[env->nvars] = nullptr;
}

// Runs in the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_cgi(web_connection *conn, const char *prog, const char *dir, char **envp,
                           int fd_in, int fd_out) {
    if (chdir(dir) != 0) {
        web_log_error(conn, "%s: chdir(%s): %s", "spawn_process", dir, strerror(errno));
    } else if (dup2(fd_in, 0) == -1) {
        web_log_error(conn, "%s: dup2(%d, 0): %s", "spawn_process", fd_in, strerror(errno));
    } else if (dup2(fd_out, 1) == -1 || dup2(fd_out, 2) == -1) {
        web_log_error(conn, "%s: dup2(%d, 1): %s", "spawn_process", fd_out, strerror(errno));
    } else {
        const char *interp = opt(conn->ctx, CGI_INTERPRETER);
        if (interp == nullptr) {
            execle(prog, prog, static_cast<char *>(nullptr), envp);
            web_log_error(conn, "%s: execle(%s): %s", "spawn_process", prog, strerror(errno));
        } else {
            execle(interp, interp, prog, static_cast<char *>(nullptr), envp);
            web_log_error(conn, "%s: execle(%s %s): %s", "spawn_process", interp, prog,
                          strerror(errno));
        }
    }
    _exit(1);
}

void send_cgi_answer(web_connection *conn, FILE *out) {
    char buf[1024];
    int data_len = 0;
    int headers_len = read_request(out, -1, nullptr, buf, sizeof(buf), &data_len);
    if (headers_len <= 0) {
        send_http_error(conn, 500, "Internal Server Error",
                        "CGI program sent malformed HTTP headers: [%.*s]", data_len, buf);
        return;
    }
    buf[headers_len - 1] = '\0';
    web_request_info ri{};
    char *p = buf;
    // The child's header block parses like request headers.
    for (int i = 0; i < WEB_MAX_HEADERS; i++) {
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
    web_printf(conn, "HTTP/1.1 %d %s\r\n", conn->request_info.status_code, reason);
    for (int i = 0; i < ri.num_headers; i++) {
        web_printf(conn, "%s: %s\r\n", ri.http_headers[i].name, ri.http_headers[i].value);
    }
    web_write(conn, "\r\n", 2);
    conn->num_bytes_sent +=
        web_write(conn, buf + headers_len, static_cast<size_t>(data_len - headers_len));
    int n;
    while ((n = pull(out, -1, nullptr, buf, sizeof(buf))) > 0) {
        conn->num_bytes_sent += web_write(conn, buf, static_cast<size_t>(n));
    }
}

}  // namespace

int forward_body_data(web_connection *conn, FILE *fp, int sock, SSL *ssl) {
    const char *expect = web_get_header(conn, "Expect");
    if (conn->content_len == -1) {
        send_http_error(conn, 411, "Length Required", "%s", "");
        return 0;
    }
    if (expect != nullptr && !lowercase_equal(expect, "100-continue")) {
        send_http_error(conn, 417, "Expectation Failed", "%s", "");
        return 0;
    }
    if (expect != nullptr) web_printf(conn, "%s", "HTTP/1.1 100 Continue\r\n\r\n");
    flush_output(conn);  // the client may wait for it before it sends the body

    int64_t buffered_len = conn->data_len - conn->request_len;
    const char *body = conn->buf + conn->request_len;
    if (buffered_len > conn->content_len) buffered_len = conn->content_len;
    bool ok = true;
    if (buffered_len > 0) {
        ok = push(fp, sock, ssl, body, buffered_len) == buffered_len;
        conn->consumed_content += buffered_len;
    }
    char buf[1024];
    while (ok && conn->consumed_content < conn->content_len) {
        int64_t left = conn->content_len - conn->consumed_content;
        int want = left > static_cast<int64_t>(sizeof(buf)) ? static_cast<int>(sizeof(buf))
                                                            : static_cast<int>(left);
        int n = pull(nullptr, conn->client.sock, conn->ssl, buf, want);
        if (n <= 0) break;
        if (push(fp, sock, ssl, buf, n) != n) break;
        conn->consumed_content += n;
    }
    if (conn->consumed_content == conn->content_len) return 1;
    send_http_error(conn, 577, "Internal Server Error", "%s", "");
    return 0;
}

void handle_cgi_request(web_connection *conn, const char *prog) {
    CgiEnv env;
    prepare_cgi_environment(conn, prog, &env);
    std::string dir = prog;
    size_t slash = dir.find_last_of('/');
    std::string program = slash == std::string::npos ? dir : dir.substr(slash + 1);
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);

    int fd_stdin[2], fd_stdout[2];
    if (pipe(fd_stdin) != 0) {
        send_http_error(conn, 500, "Internal Server Error", "Cannot create CGI pipe: %s",
                        strerror(errno));
        return;
    }
    if (pipe(fd_stdout) != 0) {
        send_http_error(conn, 500, "Internal Server Error", "Cannot create CGI pipe: %s",
                        strerror(errno));
        close(fd_stdin[0]);
        close(fd_stdin[1]);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fd_stdin[1]);
        close(fd_stdout[0]);
        exec_cgi(conn, program.c_str(), dir.c_str(), env.vars, fd_stdin[0], fd_stdout[1]);
    }
    close(fd_stdin[0]);
    close(fd_stdout[1]);
    if (pid == -1) {
        send_http_error(conn, 500, "Internal Server Error", "fork(): %s", strerror(errno));
        close(fd_stdin[1]);
        close(fd_stdout[0]);
        return;
    }
    fcntl(fd_stdin[1], F_SETFD, FD_CLOEXEC);
    fcntl(fd_stdout[0], F_SETFD, FD_CLOEXEC);
    FILE *in = fdopen(fd_stdin[1], "wb");
    FILE *out = fdopen(fd_stdout[0], "rb");
    if (in == nullptr || out == nullptr) {
        send_http_error(conn, 500, "Internal Server Error", "fopen: %s", strerror(errno));
        if (in == nullptr) close(fd_stdin[1]);
        if (out == nullptr) close(fd_stdout[0]);
    } else {
        setbuf(in, nullptr);
        setbuf(out, nullptr);
        bool forwarded = strcmp(conn->request_info.request_method, "POST") != 0 ||
                         forward_body_data(conn, in, -1, nullptr);
        if (forwarded) {
            // The child sees the end of its input before the answer is read.
            fclose(in);
            in = nullptr;
            send_cgi_answer(conn, out);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (in != nullptr) fclose(in);
    if (out != nullptr) fclose(out);
}
