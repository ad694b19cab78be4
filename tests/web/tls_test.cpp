// TLS ports with a certificate made by the openssl command.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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
        make_chain();
    }
    // A root CA, an intermediate CA it signed, and a server certificate for
    // 127.0.0.1 signed by the intermediate; "chain.pem" holds the server
    // certificate, its key and the intermediate, as an operator uploads it.
    static void make_chain() {
        const std::string d = "cd '" + dir_->path() + "' && ";
        const char *steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-root "
            "-keyout root.key -out root.pem",
            "openssl req -newkey rsa:2048 -nodes -subj /CN=test-intermediate "
            "-keyout inter.key -out inter.csr",
            "printf 'basicConstraints=critical,CA:true\\nkeyUsage=keyCertSign,cRLSign\\n' "
            "> inter.ext",
            "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial "
            "-days 2 -extfile inter.ext -out inter.pem",
            "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout leaf.key "
            "-out leaf.csr",
            "printf 'subjectAltName=IP:127.0.0.1\\n' > leaf.ext",
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -CAcreateserial "
            "-days 2 -extfile leaf.ext -out leaf.pem",
            "cat leaf.pem leaf.key inter.pem > chain.pem",
            "cat leaf.pem key.pem > mismatch.pem",
        };
        for (const char *step : steps) {
            int status = -1;
            run_capture(d + step + " 2>/dev/null", &status);
            ASSERT_EQ(0, status) << step;
        }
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

TEST_F(Tls, SendsTheIntermediatesOfTheCertificateFile) {
    RunningServer server;
    ASSERT_TRUE(
        start_server(&server, {"document_root", dir_->path(), "ssl_certificate",
                               dir_->file("chain.pem"), "listening_ports", "127.0.0.1:0s"}));
    std::string port = std::to_string(server.ssl_port);
    // The client trusts only the root: it needs the intermediate from the server.
    std::string r = run_capture("curl -sS -i --max-time 10 --cacert '" + dir_->file("root.pem") +
                                "' https://127.0.0.1:" + port + "/ 2>&1");
    EXPECT_EQ(200, status_of(r)) << r;
    EXPECT_EQ("secure page", body_of(r));
}

// Lowers the security level as a hook may, which would let old protocol
// versions through if the server did not refuse them itself.
void *lenient_tls_hook(web_event event, web_connection *conn, const web_request_info *info) {
    if (event == WEB_INIT_SSL) SSL_CTX_set_security_level(reinterpret_cast<SSL_CTX *>(conn), 0);
    return declining_hook(event, conn, info);
}

TEST_F(Tls, RefusesProtocolsBelowTls12) {
    RunningServer server;
    ASSERT_TRUE(start_server(&server,
                             {"document_root", dir_->path(), "ssl_certificate",
                              dir_->file("both.pem"), "listening_ports", "127.0.0.1:0s"},
                             lenient_tls_hook));
    auto handshake = [&](const std::string &version) {
        int status = -1;
        std::string out = run_capture(
            "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -quiet " + version +
                " -cipher DEFAULT@SECLEVEL=0 -connect 127.0.0.1:" +
                std::to_string(server.ssl_port) + " 2>/dev/null",
            &status);
        return out;
    };
    EXPECT_EQ("secure page", body_of(handshake("-tls1_2")));
    EXPECT_EQ("secure page", body_of(handshake("-tls1_3")));
    EXPECT_EQ("", handshake("-tls1_1"));
    EXPECT_EQ("", handshake("-tls1"));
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
        // A key that does not belong to the certificate in use: no server
        // whose every handshake fails.
        {dir_->file("both.pem"), dir_->file("leaf.pem"),
         "set_ssl_option: cannot open " + dir_->file("leaf.pem")},
        {dir_->file("mismatch.pem"), "",
         "set_ssl_option: cannot open " + dir_->file("mismatch.pem")},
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

// True once the server has closed the connection; false when reads time out.
bool closed_by_server(int fd) {
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
    }
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The first flight of a TLS client, made by the library into memory.
std::string client_hello() {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL *ssl = SSL_new(ctx);
    BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);  // wants the server's answer, which never comes
    char *data = nullptr;
    long len = BIO_get_mem_data(out, &data);
    std::string hello(data, static_cast<size_t>(len > 0 ? len : 0));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return hello;
}

// A TLS client that stops halfway, within its hello or after it, is closed
// once its time is up, and the only worker serves other clients meanwhile.
TEST_F(Tls, StalledHandshakesAreClosedAndOthersServed) {
    RunningServer server;
    ASSERT_TRUE(start_server(
        &server, {"document_root", dir_->path(), "ssl_certificate", dir_->file("both.pem"),
                  "listening_ports", "127.0.0.1:0s", "num_threads", "1"}));
    server.ctx->request_timeout_ms = 1000;
    std::string hello = client_hello();
    ASSERT_GT(hello.size(), 5u);
    // Half the hello: the master holds it. The whole hello: a worker answers
    // it and waits for the rest of the handshake.
    int half_hello = send_partial(server.ssl_port, hello.substr(0, hello.size() / 2));
    int hello_only = send_partial(server.ssl_port, hello);

    std::string url = "https://127.0.0.1:" + std::to_string(server.ssl_port) + "/";
    std::string r = run_capture("curl -sS -i -k --max-time 10 " + url + " 2>&1");
    EXPECT_EQ("secure page", body_of(r));
    EXPECT_TRUE(closed_by_server(half_hello));
    EXPECT_TRUE(closed_by_server(hello_only));
    close(half_hello);
    close(hello_only);
}

}  // namespace
