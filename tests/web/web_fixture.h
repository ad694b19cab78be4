// Helpers for the web server's component tests: a temporary document root,
// a server on a free loopback port, real curl and raw socket clients.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "web/internal.h"

class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    void mkdir(const std::string &name) const;

  private:
    std::string path_;
};

// Messages that reached the hook as WEB_EVENT_LOG, process-wide.
std::vector<std::string> logged_messages();
void clear_logged_messages();
// A hook that declines every request and records log events.
void *declining_hook(web_event event, web_connection *conn, const web_request_info *info);

// web_start with the given options plus a loopback listener on a free port
// unless listening_ports is given.
struct RunningServer {
    web_context *ctx = nullptr;
    int port = 0;      // first plain port
    int ssl_port = 0;  // first TLS port
    ~RunningServer() {
        if (ctx != nullptr) web_stop(ctx);
    }
};
bool start_server(RunningServer *server, std::vector<std::string> options,
                  web_callback_t hook = declining_hook, void *user_data = nullptr);

// Runs a shell command line and returns its standard output.
std::string run_capture(const std::string &command, int *exit_status = nullptr);

// curl against the server; returns the response with headers (-i).
std::string curl(int port, const std::string &args_and_path);

// Opens a connection, sends the text (which may be part of a request) and
// returns the socket; reads on it time out after 10 s.
int send_partial(int port, const std::string &text);

// Sends raw bytes on a new connection, reads until the peer closes.
std::string raw_request(int port, const std::string &request);

// The Authorization header of a digest (qop "auth") client.
std::string digest_authorization(const std::string &user, const std::string &password,
                                 const std::string &realm, const std::string &method,
                                 const std::string &uri, const std::string &nonce,
                                 const std::string &nc = "00000001");
// The nonce of a response's digest challenge, "" without one.
std::string challenge_nonce(const std::string &response);

int status_of(const std::string &response);
std::string header_of(const std::string &response, const std::string &name);
std::string body_of(const std::string &response);
