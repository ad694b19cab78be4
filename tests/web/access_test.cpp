// Digest authentication and the address filter against real clients.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "web_fixture.h"

namespace {

// Lays out one document root with several protection cases side by side: a public index, a
// directory guarded by its own .htpasswd with a nested directory that has a nearer file, a
// passwords file that cannot be opened, and two URI prefixes protected through the protect_uri
// option, one of them naming a file that does not exist.
class Digest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("index.html", "public");
        root_.mkdir("private");
        root_.write("private/page.txt", "members only");
        // ann is only in this file, in the hs.test domain; bob is only in api.pw, beside eve, who
        // has a line for another domain.
        web_modify_passwords_file(root_.file("private/.htpasswd").c_str(), "hs.test", "ann", "pw1");
        web_modify_passwords_file(root_.file("api.pw").c_str(), "hs.test", "bob", "pw2");
        web_modify_passwords_file(root_.file("api.pw").c_str(), "other.domain", "eve", "pw3");
        root_.mkdir("api");
        root_.write("api/data.txt", "api data");
        root_.mkdir("private/sub");
        root_.write("private/sub/deeper.txt", "deeper");
        root_.mkdir("private/own");
        root_.write("private/own/page.txt", "olga's");
        web_modify_passwords_file(root_.file("private/own/.htpasswd").c_str(), "hs.test", "olga",
                                  "pw4");
        root_.mkdir("locked");
        root_.write("locked/page.txt", "locked");
        // The relative target names the link itself, so opening it loops and fails with ELOOP,
        // which the log check below expects.
        symlink(".htpasswd", root_.file("locked/.htpasswd").c_str());  // cannot be opened
        root_.mkdir("gone");
        root_.write("gone/page.txt", "gone");
        // protect_uri takes comma-separated prefix=file pairs; /gone points at missing.pw, which
        // is never created.
        ASSERT_TRUE(start_server(
            &server_,
            {"document_root", root_.path(), "authentication_domain", "hs.test", "protect_uri",
             "/api=" + root_.file("api.pw") + ",/gone=" + root_.file("missing.pw")}));
    }
    TempDir root_;
    RunningServer server_;
};

// The Authorization header curl sent last, from its verbose output.
std::string sent_authorization(const std::string &verbose) {
    size_t at = verbose.rfind("> Authorization: ");
    if (at == std::string::npos) return "";
    // 17 is the length of "> Authorization: ". If no "\r\n" follows, find gives npos and substr
    // takes the rest of the text.
    at += 17;
    return verbose.substr(at, verbose.find("\r\n", at) - at);
}

TEST_F(Digest, HtpasswdDirectoryNeedsCredentials) {
    std::string r = curl(server_.port, "URL/private/page.txt");
    EXPECT_EQ(401, status_of(r));
    EXPECT_EQ("0", header_of(r, "Content-Length"));
    std::string challenge = header_of(r, "WWW-Authenticate");
    // find returns 0 only when the challenge starts with this prefix, so qop and realm must come
    // first and in this order.
    EXPECT_EQ(0u, challenge.find("Digest qop=\"auth\", realm=\"hs.test\", nonce=\"")) << challenge;

    EXPECT_EQ("members only",
              body_of(curl(server_.port, "--digest -u ann:pw1 URL/private/page.txt")));
    EXPECT_EQ(401, status_of(curl(server_.port, "--digest -u ann:wrong URL/private/page.txt")));
    // bob's valid credentials live in api.pw, not in this directory's file, so they are refused
    // here.
    EXPECT_EQ(401, status_of(curl(server_.port, "--digest -u bob:pw2 URL/private/page.txt")));
    // The directory URL is guarded too, not only the files inside it.
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/private/")));
    EXPECT_EQ("public", body_of(curl(server_.port, "URL/")));
}

TEST_F(Digest, APasswordsFileGuardsItsSubdirectoriesUnlessANearerOneDoes) {
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/private/sub/deeper.txt")));
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/private/sub/")));
    // A missing file below a guarded directory is answered 401, not 404, so its absence is not
    // revealed without credentials.
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/private/sub/missing.txt")));
    EXPECT_EQ("deeper",
              body_of(curl(server_.port, "--digest -u ann:pw1 URL/private/sub/deeper.txt")));
    // private/own has its own .htpasswd listing only olga, so the nearer file replaces the
    // parent's and ann is refused there.
    EXPECT_EQ(401, status_of(curl(server_.port, "--digest -u ann:pw1 URL/private/own/page.txt")));
    EXPECT_EQ("olga's",
              body_of(curl(server_.port, "--digest -u olga:pw4 URL/private/own/page.txt")));
}

TEST_F(Digest, APasswordsFileThatCannotBeOpenedDenies) {
    // Clears earlier output so the find below only sees lines logged by this request.
    clear_logged_messages();
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/locked/page.txt")));
    auto logs = logged_messages();
    EXPECT_NE(logs.end(),
              std::find(logs.begin(), logs.end(),
                        "check_authorization: cannot open " + root_.file("locked/.htpasswd") +
                            ": Too many levels of symbolic links"));
    // A protect_uri file that does not exist is logged under the same prefix and also denies.
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/gone/page.txt")));
    logs = logged_messages();
    EXPECT_NE(logs.end(), std::find(logs.begin(), logs.end(),
                                    "check_authorization: cannot open " + root_.file("missing.pw") +
                                        ": No such file or directory"));
}

TEST_F(Digest, TheDigestCoversThisRequestOnlyAndOnce) {
    // curl names the whole request-target, query included, and reuses its
    // nonce with a growing count.
    std::string r =
        curl(server_.port, "-v --digest -u ann:pw1 'URL/private/page.txt?v=1' URL/private/sub/");
    // Counts every "HTTP/1.1 200 OK" status line in the verbose output; exactly two means both
    // targets were finally served.
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        for (size_t at = 0; (at = r.find("HTTP/1.1 200 OK", at)) != std::string::npos; at++) n++;
        return n;
    }()) << r;
    EXPECT_NE(std::string::npos, r.find("members only"));

    r = curl(server_.port, "-v --digest -u ann:pw1 'URL/private/page.txt?v=1'");
    EXPECT_EQ("members only", body_of(r));
    // Keeps the exact header curl sent, so it can be replayed byte for byte.
    std::string captured = sent_authorization(r);
    ASSERT_NE("", captured) << r;
    // Replayed as it was: the nonce count was used.
    r = raw_request(server_.port, "GET /private/page.txt?v=1 HTTP/1.1\r\nAuthorization: " +
                                      captured + "\r\n\r\n");
    EXPECT_EQ(401, status_of(r));
    std::string challenge = header_of(r, "WWW-Authenticate");
    // Replaying the same nonce count is answered as stale rather than plainly denied.
    EXPECT_NE(std::string::npos, challenge.find(", stale=true")) << challenge;
    // On another target: no longer this request's digest.
    for (const char *target : {"/private/page.txt", "/private/sub/deeper.txt"}) {
        r = raw_request(server_.port, std::string("GET ") + target +
                                          " HTTP/1.1\r\nAuthorization: " + captured + "\r\n\r\n");
        EXPECT_EQ(401, status_of(r)) << target;
        // A digest made for another request-target is a plain denial, with no stale hint that
        // would invite a retry.
        EXPECT_EQ(std::string::npos, r.find("stale=true")) << target;
    }
    // A nonce the server never issued; the stale answer's nonce then serves.
    std::string made_up = digest_authorization("ann", "pw1", "hs.test", "GET", "/private/page.txt",
                                               std::to_string(time(nullptr)));
    r = raw_request(server_.port,
                    "GET /private/page.txt HTTP/1.1\r\nAuthorization: " + made_up + "\r\n\r\n");
    EXPECT_NE(std::string::npos, header_of(r, "WWW-Authenticate").find(", stale=true"));
    // challenge_nonce pulls the nonce out of the stale answer; signing with it and a first count
    // succeeds.
    std::string fresh = digest_authorization("ann", "pw1", "hs.test", "GET", "/private/page.txt",
                                             challenge_nonce(r));
    r = raw_request(server_.port,
                    "GET /private/page.txt HTTP/1.1\r\nAuthorization: " + fresh + "\r\n\r\n");
    EXPECT_EQ("members only", body_of(r));
}

// bob:pw2 comes from api.pw in hs.test and is accepted. eve's line is also in api.pw, but its
// domain differs from the configured one.
TEST_F(Digest, ProtectedUriUsesItsOwnFileAndDomain) {
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/api/data.txt")));
    EXPECT_EQ("api data", body_of(curl(server_.port, "--digest -u bob:pw2 URL/api/data.txt")));
    // eve's line carries another domain.
    EXPECT_EQ(401, status_of(curl(server_.port, "--digest -u eve:pw3 URL/api/data.txt")));
}

// Remembers the authenticated user the hook saw.
std::mutex g_seen_mutex;
// Written by server threads in the hook and read by the test thread, so both sides take
// g_seen_mutex.
std::string g_seen_user;
void *user_recording_hook(web_event event, web_connection *conn, const web_request_info *ri) {
    if (event == WEB_NEW_REQUEST) {
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        // remote_user can be null, for example on an unauthenticated request; it is stored as ""
        // then.
        g_seen_user = ri->remote_user != nullptr ? ri->remote_user : "";
    }
    // Only records the user; every event still goes on to declining_hook.
    return declining_hook(event, conn, ri);
}

std::string seen_user() {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    return g_seen_user;
}

// global_passwords_file guards every path, here with no per-directory files at all. The hook's
// record shows the user name the server took from the accepted digest.
TEST(GlobalPasswords, EveryRequestNeedsCredentialsAndTheHookSeesTheUser) {
    TempDir root;
    root.write("a.txt", "A");
    web_modify_passwords_file(root.file("global.pw").c_str(), "hotspot.local", "admin", "s3");
    RunningServer server;
    ASSERT_TRUE(start_server(
        &server, {"document_root", root.path(), "global_passwords_file", root.file("global.pw")},
        user_recording_hook));
    EXPECT_EQ(401, status_of(curl(server.port, "URL/a.txt")));
    EXPECT_EQ("A", body_of(curl(server.port, "--digest -u admin:s3 URL/a.txt")));
    EXPECT_EQ("admin", seen_user());
}

// The rewrite maps "/up" onto <root>/www/, and <root> itself holds a .htpasswd. The search for a
// passwords file must stay within the rewritten base, or "/up../a.txt" would find that file and
// answer 401. The expected 404 shows it did not.
TEST(PasswordsFileSearch, NeverLeavesTheBaseOfTheRequestedPath) {
    TempDir root;
    root.mkdir("www");
    root.write("www/a.txt", "A");
    web_modify_passwords_file(root.file(".htpasswd").c_str(), "hotspot.local", "u", "p");
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.file("www"), "url_rewrite_patterns",
                                       "/up=" + root.file("www/")}));
    // "/up../" would be <root>/www/../, where a passwords file lies.
    EXPECT_EQ(404, status_of(raw_request(server.port, "GET /up../a.txt HTTP/1.1\r\n\r\n")));
    // The plain rewritten path is served without credentials, since www holds no passwords file.
    EXPECT_EQ("A", body_of(raw_request(server.port, "GET /upa.txt HTTP/1.1\r\n\r\n")));
}

TEST(GlobalPasswords, AFileThatCannotBeOpenedDenies) {
    TempDir root;
    root.write("a.txt", "A");
    web_modify_passwords_file(root.file("global.pw").c_str(), "hotspot.local", "admin", "s3");
    RunningServer server;
    ASSERT_TRUE(start_server(
        &server, {"document_root", root.path(), "global_passwords_file", root.file("global.pw")}));
    // Removed after start-up, so it is looked up per request, and a missing global file denies
    // even correct credentials.
    unlink(root.file("global.pw").c_str());
    EXPECT_EQ(401, status_of(curl(server.port, "URL/a.txt")));
    EXPECT_EQ(401, status_of(curl(server.port, "--digest -u admin:s3 URL/a.txt")));
}

TEST(AccessControlList, DeniedClientsAreClosedWithoutAnswer) {
    TempDir root;
    root.write("a.txt", "A");
    {
        RunningServer server;
        ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "access_control_list",
                                           "-0.0.0.0/0,+127.0.0.0/8,-127.0.0.1"}));
        clear_logged_messages();
        // A refused client gets its connection closed with no HTTP answer at all, so raw_request
        // returns nothing.
        EXPECT_EQ("", raw_request(server.port, "GET /a.txt HTTP/1.1\r\n\r\n"));
        auto logs = logged_messages();
        EXPECT_NE(logs.end(),
                  std::find(logs.begin(), logs.end(),
                            "accept_new_connection: 127.0.0.1 is not allowed to connect"));
    }
    RunningServer server;
    ASSERT_TRUE(start_server(
        &server, {"document_root", root.path(), "access_control_list", "-0.0.0.0/0,+127.0.0.0/8",
                  "listening_ports", "127.0.0.1:0,[::1]:0"}));
    EXPECT_EQ("A", body_of(raw_request(server.port, "GET /a.txt HTTP/1.1\r\n\r\n")));
    // The list speaks of IPv4 alone: an IPv6 peer matches none of it.
    clear_logged_messages();
    // The second configured listener is the IPv6 one; at() throws if fewer than two were opened.
    const int port6 = address_port(server.ctx->listening_sockets.at(1).lsa);
    // -g stops curl from reading the brackets of the IPv6 URL as a glob, --max-time bounds the
    // wait, and stderr is discarded, so an empty result means the connection gave no answer.
    EXPECT_EQ("", run_capture("curl -sS -g --max-time 10 'http://[::1]:" + std::to_string(port6) +
                              "/a.txt' 2>/dev/null"));
    auto logs = logged_messages();
    EXPECT_NE(logs.end(), std::find(logs.begin(), logs.end(),
                                    "accept_new_connection: ::1 is not allowed to connect"));
}

}  // namespace
