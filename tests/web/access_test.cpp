// Digest authentication and the address filter against real clients.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "web_fixture.h"

namespace {

class Digest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("index.html", "public");
        root_.mkdir("private");
        root_.write("private/page.txt", "members only");
        web_modify_passwords_file(root_.file("private/.htpasswd").c_str(), "hs.test", "ann", "pw1");
        web_modify_passwords_file(root_.file("api.pw").c_str(), "hs.test", "bob", "pw2");
        web_modify_passwords_file(root_.file("api.pw").c_str(), "other.domain", "eve", "pw3");
        root_.mkdir("api");
        root_.write("api/data.txt", "api data");
        ASSERT_TRUE(
            start_server(&server_, {"document_root", root_.path(), "authentication_domain",
                                    "hs.test", "protect_uri", "/api=" + root_.file("api.pw")}));
    }
    TempDir root_;
    RunningServer server_;
};

TEST_F(Digest, HtpasswdDirectoryNeedsCredentials) {
    std::string r = curl(server_.port, "URL/private/page.txt");
    EXPECT_EQ(401, status_of(r));
    EXPECT_EQ("0", header_of(r, "Content-Length"));
    std::string challenge = header_of(r, "WWW-Authenticate");
    EXPECT_EQ(0u, challenge.find("Digest qop=\"auth\", realm=\"hs.test\", nonce=\"")) << challenge;

    EXPECT_EQ("members only",
              body_of(curl(server_.port, "--digest -u ann:pw1 URL/private/page.txt")));
    EXPECT_EQ(401, status_of(curl(server_.port, "--digest -u ann:wrong URL/private/page.txt")));
    EXPECT_EQ(401, status_of(curl(server_.port, "--digest -u bob:pw2 URL/private/page.txt")));
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/private/")));
    EXPECT_EQ("public", body_of(curl(server_.port, "URL/")));
}

TEST_F(Digest, ProtectedUriUsesItsOwnFileAndDomain) {
    EXPECT_EQ(401, status_of(curl(server_.port, "URL/api/data.txt")));
    EXPECT_EQ("api data", body_of(curl(server_.port, "--digest -u bob:pw2 URL/api/data.txt")));
    // eve's line carries another domain.
    EXPECT_EQ(401, status_of(curl(server_.port, "--digest -u eve:pw3 URL/api/data.txt")));
}

// Remembers the authenticated user the hook saw.
std::mutex g_seen_mutex;
std::string g_seen_user;
void *user_recording_hook(web_event event, web_connection *conn, const web_request_info *ri) {
    if (event == WEB_NEW_REQUEST) {
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        g_seen_user = ri->remote_user != nullptr ? ri->remote_user : "";
    }
    return declining_hook(event, conn, ri);
}

std::string seen_user() {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    return g_seen_user;
}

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

TEST(AccessControlList, DeniedClientsAreClosedWithoutAnswer) {
    TempDir root;
    root.write("a.txt", "A");
    {
        RunningServer server;
        ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "access_control_list",
                                           "-0.0.0.0/0,+127.0.0.0/8,-127.0.0.1"}));
        clear_logged_messages();
        EXPECT_EQ("", raw_request(server.port, "GET /a.txt HTTP/1.1\r\n\r\n"));
        auto logs = logged_messages();
        EXPECT_NE(logs.end(),
                  std::find(logs.begin(), logs.end(),
                            "accept_new_connection: 127.0.0.1 is not allowed to connect"));
    }
    RunningServer server;
    ASSERT_TRUE(start_server(
        &server, {"document_root", root.path(), "access_control_list", "-0.0.0.0/0,+127.0.0.0/8"}));
    EXPECT_EQ("A", body_of(raw_request(server.port, "GET /a.txt HTTP/1.1\r\n\r\n")));
}

}  // namespace
