/*
 * Implements the test helpers: a temporary directory under /tmp that is removed with rm -rf when
 * destroyed, a process-wide log filled by declining_hook, a server starter that adds a loopback
 * listener and reads back the bound ports, shell and socket clients, and parsers for curl-style
 * responses. Status, header and body are all taken after final_answer skips interim header blocks.
 * digest_authorization builds a client header with the fixed cnonce "abc", and challenge_nonce
 * extracts the server's nonce to feed it.
 */
#include "web_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Server threads append here through the hook while the test thread reads and clears it, so every
// access holds g_log_mutex.
std::mutex g_log_mutex;
std::vector<std::string> g_logged;

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/web_test_XXXXXX";
    // mkdtemp replaces the six X's in place, and the result is copied into path_ before the local
    // buffer goes out of scope.
    path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() { run_capture("rm -rf '" + path_ + "'"); }

void TempDir::write(const std::string &name, const std::string &content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

std::string TempDir::read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TempDir::mkdir(const std::string &name) const { ::mkdir(file(name).c_str(), 0755); }

std::vector<std::string> logged_messages() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_logged;
}

void clear_logged_messages() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_logged.clear();
}

void *declining_hook(web_event event, web_connection *, const web_request_info *info) {
    if (event == WEB_EVENT_LOG) {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_logged.push_back(info->log_text);
    }
    return nullptr;
}

bool start_server(RunningServer *server, std::vector<std::string> options, web_callback_t hook,
                  void *user_data) {
    bool has_ports = false;
    // Options alternate name and value, so only even indices are names; the short name "p" counts
    // as well.
    for (size_t i = 0; i < options.size(); i += 2) {
        if (options[i] == "listening_ports" || options[i] == "p") has_ports = true;
    }
    if (!has_ports) {
        options.push_back("listening_ports");
        options.push_back("127.0.0.1:0");
    }
    std::vector<const char *> argv;
    for (const std::string &s : options) argv.push_back(s.c_str());
    // web_start takes a null-terminated array; the pointers come from options, which outlives the
    // call.
    argv.push_back(nullptr);
    server->ctx = web_start(hook, user_data, argv.data());
    if (server->ctx == nullptr) return false;
    // The first listener of each kind names the port the tests use.
    server->port = server->ssl_port = 0;
    for (const web_sock &listener : server->ctx->listening_sockets) {
        int &port = listener.is_ssl ? server->ssl_port : server->port;
        if (port == 0) port = address_port(listener.lsa);
    }
    return true;
}

std::string run_capture(const std::string &command, int *exit_status) {
    std::string out;
    FILE *fp = popen(command.c_str(), "r");
    if (fp == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) out.append(buf, n);
    int status = pclose(fp);
    // A command killed by a signal reports -1 rather than an exit code.
    if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string curl(int port, const std::string &args_and_path) {
    std::string command = "curl -sS -i --max-time 10 " + args_and_path;
    size_t at = command.find("URL");
    if (at != std::string::npos) {
        command.replace(at, 3, "http://127.0.0.1:" + std::to_string(port));
    }
    return run_capture(command + " 2>&1");
}

int send_partial(int port, const std::string &text) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // When connect fails, the unconnected socket is still returned and the caller closes it.
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    return fd;
}

std::string raw_request(int port, const std::string &request) {
    int fd = send_partial(port, request);
    // Closing the write side gives the server end-of-input; the read loop ends on close, error, or
    // the 10 s receive timeout.
    shutdown(fd, SHUT_WR);
    std::string response;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) response.append(buf, static_cast<size_t>(n));
    close(fd);
    return response;
}

namespace {

// The final answer: curl also shows interim 100 answers and the 401 that
// preceded a digest retry, each a bare header block.
std::string final_answer(const std::string &response) {
    std::string r = response;
    for (;;) {
        size_t end = r.find("\r\n\r\n");
        // A block followed by another status line is interim: "HTTP/1.1 100
        // Continue\r\n\r\nHTTP/1.1 200 OK..." drops the first block.
        if (end == std::string::npos || r.compare(end + 4, 9, "HTTP/1.1 ") != 0) return r;
        r = r.substr(end + 4);
    }
}

}  // namespace

int status_of(const std::string &response) {
    std::string r = final_answer(response);
    if (r.compare(0, 9, "HTTP/1.1 ") != 0) return -1;
    // atoi stops at the space after the code, so "200 OK" yields 200.
    return atoi(r.c_str() + 9);
}

std::string header_of(const std::string &response, const std::string &name) {
    std::string r = final_answer(response);
    std::string head = r.substr(0, r.find("\r\n\r\n"));
    // The leading CRLF keeps the status line from matching and makes the name start a line;
    // matching is case-sensitive.
    std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    // For the last header, find returns npos and substr runs to the end of head.
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string body_of(const std::string &response) {
    std::string r = final_answer(response);
    size_t at = r.find("\r\n\r\n");
    return at == std::string::npos ? "" : r.substr(at + 4);
}

std::string digest_authorization(const std::string &user, const std::string &password,
                                 const std::string &realm, const std::string &method,
                                 const std::string &uri, const std::string &nonce,
                                 const std::string &nc) {
    // Each buffer holds 32 hex digits plus the terminator.
    char ha1[33], ha2[33], response[33];
    web_md5(ha1, user.c_str(), ":", realm.c_str(), ":", password.c_str(),
            static_cast<char *>(nullptr));
    web_md5(ha2, method.c_str(), ":", uri.c_str(), static_cast<char *>(nullptr));
    // The response is MD5(HA1:nonce:nc:abc:auth:HA2), using the same cnonce and qop that the
    // returned header states.
    web_md5(response, ha1, ":", nonce.c_str(), ":", nc.c_str(), ":abc:auth:", ha2,
            static_cast<char *>(nullptr));
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", qop=auth, nc=" + nc + ", cnonce=\"abc\", response=\"" +
           response + "\"";
}

std::string challenge_nonce(const std::string &response) {
    std::string challenge = header_of(response, "WWW-Authenticate");
    size_t at = challenge.find("nonce=\"");
    if (at == std::string::npos) return "";
    // Skips the seven characters of nonce=" to reach the value.
    at += 7;
    return challenge.substr(at, challenge.find('"', at) - at);
}
