// TLS ports with a certificate made by the openssl command.
#include <gtest/gtest.h>

#include <string>

#include "web_fixture.h"

namespace {

class Tls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        int status = -1;
        run_capture(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                dir_->file("key.pem") + "' -out '" + dir_->file("cert.pem") + "' 2>/dev/null",
            &status);
        ASSERT_EQ(0, status);
        dir_->write("both.pem", dir_->read("cert.pem") + dir_->read("key.pem"));
        dir_->write("index.html", "secure page");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir *dir_;
};
TempDir *Tls::dir_ = nullptr;

TEST_F(Tls, ServesHttpsAndClosesPlainRequestsUnanswered) {
    RunningServer server;
    ASSERT_TRUE(start_server(
        &server, {"document_root", dir_->path(), "ssl_certificate", dir_->file("both.pem"),
                  "listening_ports", "127.0.0.1:0,127.0.0.1:0s"}));
    ASSERT_NE(0, server.ssl_port);
    std::string url = "https://127.0.0.1:" + std::to_string(server.ssl_port) + "/";
    std::string r = run_capture("curl -sS -i -k --max-time 10 " + url + " 2>&1");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("secure page", body_of(r));
    EXPECT_EQ("secure page", body_of(curl(server.port, "URL/")));

    r = run_capture(
        "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -quiet -connect "
        "127.0.0.1:" +
        std::to_string(server.ssl_port) + " 2>/dev/null");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("secure page", body_of(r));

    EXPECT_EQ("", raw_request(server.ssl_port, "GET / HTTP/1.1\r\n\r\n"));
}

TEST_F(Tls, ChainFileAndBadFiles) {
    {
        RunningServer server;
        EXPECT_TRUE(start_server(
            &server,
            {"document_root", dir_->path(), "ssl_certificate", dir_->file("both.pem"),
             "ssl_chain_file", dir_->file("cert.pem"), "listening_ports", "127.0.0.1:0s"}));
    }
    const struct {
        std::string certificate, chain, message;
    } cases[] = {
        {dir_->file("missing.pem"), "", "set_ssl_option: cannot open " + dir_->file("missing.pem")},
        {dir_->file("cert.pem"), "", "set_ssl_option: cannot open " + dir_->file("cert.pem")},
        {dir_->file("both.pem"), dir_->file("index.html"),
         "set_ssl_option: cannot open " + dir_->file("index.html")},
    };
    for (const auto &c : cases) {
        clear_logged_messages();
        std::vector<std::string> options = {"ssl_certificate", c.certificate, "listening_ports",
                                            "127.0.0.1:0s"};
        if (!c.chain.empty()) {
            options.push_back("ssl_chain_file");
            options.push_back(c.chain);
        }
        RunningServer server;
        EXPECT_FALSE(start_server(&server, options));
        auto logs = logged_messages();
        ASSERT_EQ(1u, logs.size()) << c.message;
        EXPECT_EQ(0u, logs[0].find(c.message + ": ")) << logs[0];
    }
}

}  // namespace
