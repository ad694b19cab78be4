// The server against real clients on loopback: start-up, options, request
// parsing, static files and standard responses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "web_fixture.h"

namespace {

// Exact, whole-line match against the captured log lines; a line that only begins with the text
// does not count, so a caller that needs a prefix match searches for it itself.
bool contains(const std::vector<std::string> &lines, const std::string &line) {
    for (const auto &l : lines) {
        if (l == line) return true;
    }
    return false;
}

// Every case must make start-up fail and, when its message is not empty, log that exact line. The
// port cases show that one bad entry sinks the whole comma list, that an empty entry between two
// commas is reported with an empty spec, and that an "s" suffix fails without a certificate while
// a "p" suffix is refused as a spec.
TEST(WebStart, RejectsBadOptions) {
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"listening_ports", "127.0.0.1:0,8082s"},
         "Cannot add SSL socket, is -ssl_certificate option set?"},
        {{"listening_ports", "8080x"},
         "set_ports_option: 8080x: invalid port spec. Expecting list of: [IP_ADDRESS:]PORT[s|p]"},
        {{"listening_ports", ":80"},
         "set_ports_option: :80: invalid port spec. Expecting list of: [IP_ADDRESS:]PORT[s|p]"},
        {{"listening_ports", "127.0.0.1:0,,1"},
         "set_ports_option: : invalid port spec. Expecting list of: [IP_ADDRESS:]PORT[s|p]"},
        {{"listening_ports", "8081p"},
         "set_ports_option: 8081p: invalid port spec. Expecting list of: [IP_ADDRESS:]PORT[s|p]"},
        {{"listening_ports", "[::1]:0s"}, "Cannot add SSL socket, is -ssl_certificate option set?"},
        {{"no_such_option", "1"}, "Invalid option: no_such_option"},
        {{"run_as_user", "no-such-user-here"}, "set_uid_option: unknown user [no-such-user-here]"},
        {{"access_control_list", "x10.0.0.0"}, "check_acl: flag must be + or -: [x10.0.0.0]"},
        {{"access_control_list", "-0.0.0.0/0,+127.0.0.1junk"},
         "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {{"ssl_certificate", "/nonexistent/cert.pem"}, ""},
    };
    for (const auto &c : cases) {
        // Clearing first stops lines from earlier cases or tests from satisfying this case's
        // check.
        clear_logged_messages();
        RunningServer server;
        EXPECT_FALSE(start_server(&server, c.options)) << c.options[1];
        // The certificate case has no message, so for it only the failed start is checked.
        if (!c.message.empty()) {
            EXPECT_TRUE(contains(logged_messages(), c.message)) << c.message;
        }
    }
}

TEST(WebStart, RejectsMalformedIPv6Listeners) {
    for (const std::string entry :
         {"[::1]", "[::1]:", "[::1:0", "[::g]:0", "[127.0.0.1]:0", "[::1]:0x", "[::1]:70000"}) {
        clear_logged_messages();
        RunningServer server;
        EXPECT_FALSE(start_server(&server, {"listening_ports", "127.0.0.1:0," + entry})) << entry;
        // Only the start of the logged line is fixed, because the wording after "invalid port" is
        // not checked; rfind from position 0 is a prefix test.
        const std::string logged = "set_ports_option: " + entry + ": invalid port";
        bool found = false;
        for (const auto &line : logged_messages()) found = found || line.rfind(logged, 0) == 0;
        EXPECT_TRUE(found) << entry;
    }
}

TEST(WebStart, NullValueAndMissingGlobalPasswordsFileFail) {
    clear_logged_messages();
    // The array holds name/value pairs ended by a null name, so "document_root" arrives with a
    // null value. web_start refuses it by returning null and logging the reason.
    const char *options[] = {"document_root", nullptr, nullptr};
    EXPECT_EQ(nullptr, web_start(declining_hook, nullptr, options));
    EXPECT_TRUE(contains(logged_messages(), "document_root: option value cannot be NULL"));
    RunningServer server;
    // A global passwords file that does not exist also makes start-up fail.
    EXPECT_FALSE(start_server(&server, {"global_passwords_file", "/nonexistent/pw"}));
}

TEST(WebStart, BindFailureIsLogged) {
    // The first server takes a free port. The second asks for the same address and port, so its
    // bind fails, and the system error text becomes part of the logged line.
    RunningServer first;
    ASSERT_TRUE(start_server(&first, {}));
    clear_logged_messages();
    RunningServer second;
    std::string port_spec = "127.0.0.1:" + std::to_string(first.port);
    EXPECT_FALSE(start_server(&second, {"listening_ports", port_spec}));
    EXPECT_TRUE(contains(logged_messages(), "set_ports_option: cannot bind to " + port_spec +
                                                ": Address already in use"));
}

TEST(WebStart, OptionsByShortAndLongNameDuplicatesAndDefaults) {
    TempDir root;
    clear_logged_messages();
    RunningServer server;
    // "r" and "document_root" set the same option, so the second is logged as a duplicate and its
    // value is the one kept, as the next check shows; "t" sets num_threads.
    ASSERT_TRUE(start_server(&server, {"r", "/first", "document_root", root.path(), "t", "2"}));
    EXPECT_TRUE(contains(logged_messages(), "document_root: duplicate option"));
    EXPECT_EQ(root.path(), web_get_option(server.ctx, "document_root"));
    EXPECT_STREQ("2", web_get_option(server.ctx, "num_threads"));
    // Options that were not given read back as their defaults, by short or long name. An option
    // whose default is empty reads as an empty string rather than null; only an unknown name gives
    // null.
    EXPECT_STREQ("no", web_get_option(server.ctx, "k"));
    EXPECT_STREQ("16384", web_get_option(server.ctx, "max_request_size"));
    EXPECT_STREQ("**.cgi$|**.pl$|**.php$", web_get_option(server.ctx, "cgi_pattern"));
    EXPECT_STREQ("", web_get_option(server.ctx, "ssl_certificate"));
    EXPECT_EQ(nullptr, web_get_option(server.ctx, "nope"));
    EXPECT_STREQ("3.1", web_version());
    // The thread count is also parsed into the context as a number.
    EXPECT_EQ(2, server.ctx->num_threads);
}

// The origin the server is told to allow on its file and error responses.
constexpr const char *ALLOWED_ORIGIN = "http://manage.example";

class StaticFiles : public ::testing::Test {
  protected:
    // Builds one document root for every test of the fixture: an index page, an upper-case JPG
    // extension, a 100-byte file for ranges, a directory guarded by its own passwords file, and
    // dot-files plus a dot-directory whose content is "hash", so any leak of them can be spotted.
    // It also writes a stylesheet with a fixed old modification time for the validator checks.
    void SetUp() override {
        root_.write("index.html", "<h1>portal</h1>");
        root_.mkdir("img");
        root_.write("img/a.JPG", "jpegdata");
        std::string digits;
        // Byte i holds digit i % 10, so any ten bytes starting at a multiple of ten read
        // "0123456789".
        for (int i = 0; i < 100; i++) digits += static_cast<char>('0' + i % 10);
        root_.write("digits.txt", digits);
        root_.mkdir("secret");
        root_.write("secret/.htpasswd", "x:y:z\n");
        root_.write(".spasswd", "admin:dom:hash\n");
        root_.mkdir(".hidden");
        root_.write(".hidden/page.html", "hash");
        root_.write("img/.x", "hash");
        root_.write("old.css", "body{}");
        utimbuf times{1000000000, 1000000000};  // 2001-09-09 01:46:40 UTC
        // Setting the time after writing fixes Last-Modified and the Etag, which would otherwise
        // follow the moment the test ran.
        utime(root_.file("old.css").c_str(), &times);
        ASSERT_TRUE(start_server(&server_, {"document_root", root_.path(), "num_threads", "2",
                                            "access_control_allow_origin", ALLOWED_ORIGIN}));
    }
    TempDir root_;
    RunningServer server_;
};

TEST_F(StaticFiles, ServesIndexFileWithHeaders) {
    // The directory request is answered from index.html; 15 is the length of "<h1>portal</h1>".
    std::string r = curl(server_.port, "URL/");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("text/html", header_of(r, "Content-Type"));
    EXPECT_EQ("15", header_of(r, "Content-Length"));
    EXPECT_EQ("close", header_of(r, "Connection"));
    EXPECT_EQ("bytes", header_of(r, "Accept-Ranges"));
    EXPECT_EQ(ALLOWED_ORIGIN, header_of(r, "Access-Control-Allow-Origin"));
    EXPECT_EQ("<h1>portal</h1>", body_of(r));

    // HEAD reports the same length as GET but sends no body.
    r = curl(server_.port, "--head URL/index.html");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("15", header_of(r, "Content-Length"));
    EXPECT_EQ("", body_of(r));
}

TEST_F(StaticFiles, ValidatorsAndConditionalGet) {
    std::string r = curl(server_.port, "URL/old.css");
    EXPECT_EQ("Sun, 09 Sep 2001 01:46:40 GMT", header_of(r, "Last-Modified"));
    // The Etag is the modification time in hex followed by the size: 1000000000 is 3b9aca00, and
    // "body{}" is 6 bytes.
    EXPECT_EQ("\"3b9aca00.6\"", header_of(r, "Etag"));
    EXPECT_EQ("text/css", header_of(r, "Content-Type"));

    // A cached copy dated one second after the file's time, or at the same time, gets 304 with a
    // zero length. One dated one second before, or a date that cannot be parsed, gets the full
    // file.
    r = curl(server_.port, "-H 'If-Modified-Since: Sun, 09 Sep 2001 01:46:41 GMT' URL/old.css");
    EXPECT_EQ(304, status_of(r));
    EXPECT_EQ("0", header_of(r, "Content-Length"));
    r = curl(server_.port, "-H 'If-Modified-Since: Sun, 09 Sep 2001 01:46:40 GMT' URL/old.css");
    EXPECT_EQ(304, status_of(r));
    r = curl(server_.port, "-H 'If-Modified-Since: Sun, 09 Sep 2001 01:46:39 GMT' URL/old.css");
    EXPECT_EQ(200, status_of(r));
    r = curl(server_.port, "-H 'If-Modified-Since: garbage' URL/old.css");
    EXPECT_EQ(200, status_of(r));
}

TEST_F(StaticFiles, Ranges) {
    // The end of a range is inclusive, so bytes 10 to 19 give a length of 10, holding the digits 0
    // to 9.
    std::string r = curl(server_.port, "-r 10-19 URL/digits.txt");
    EXPECT_EQ(206, status_of(r));
    EXPECT_EQ("10", header_of(r, "Content-Length"));
    EXPECT_EQ("bytes 10-19/100", header_of(r, "Content-Range"));
    EXPECT_EQ("0123456789", body_of(r));

    // An open-ended range runs to the last byte, 99, giving the five bytes 95 to 99.
    r = curl(server_.port, "-r 95- URL/digits.txt");
    EXPECT_EQ(206, status_of(r));
    EXPECT_EQ("bytes 95-99/100", header_of(r, "Content-Range"));
    EXPECT_EQ("56789", body_of(r));

    // Ranges the file cannot satisfy get the whole file, never a negative length.
    for (const char *range : {"200-300", "50-10", "90-500"}) {
        r = curl(server_.port, std::string("-r ") + range + " URL/digits.txt");
        // Here only the end lies past the file, so it is cut to byte 99 and the ten bytes 90 to 99
        // still come as a partial answer. A start past the end, or a start after the end, falls
        // back to a plain 200 with all 100 bytes.
        if (std::string(range) == "90-500") {
            EXPECT_EQ("bytes 90-99/100", header_of(r, "Content-Range"));
            EXPECT_EQ("0123456789", body_of(r));
        } else {
            EXPECT_EQ(200, status_of(r)) << range;
            EXPECT_EQ("100", header_of(r, "Content-Length")) << range;
        }
    }
}

// Without the option no origin is allowed: the line is left out.
TEST(AllowedOrigin, NoneWithoutTheOption) {
    // Both a served page and an error page are checked, since both carry the header when the
    // option is set.
    TempDir root;
    root.write("index.html", "x");
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "num_threads", "1"}));
    for (const char *path : {"URL/", "URL/missing.html"}) {
        const std::string r = curl(server.port, path);
        EXPECT_EQ(std::string::npos, r.find("Access-Control-Allow-Origin")) << path;
    }
}

TEST_F(StaticFiles, StandardResponses) {
    // Error answers are plain-text bodies of the form "Error <code>: <reason>\n<detail>".
    std::string r = curl(server_.port, "URL/missing.html");
    EXPECT_EQ(404, status_of(r));
    EXPECT_EQ("Error 404: Not Found\nFile not found", body_of(r));
    EXPECT_EQ("text/plain", header_of(r, "Content-Type"));
    EXPECT_EQ(ALLOWED_ORIGIN, header_of(r, "Access-Control-Allow-Origin"));

    // A directory requested without its trailing slash is redirected to the slashed path.
    r = curl(server_.port, "URL/img");
    EXPECT_EQ(301, status_of(r));
    EXPECT_EQ("/img/", header_of(r, "Location"));

    // The extension is matched regardless of case.
    r = curl(server_.port, "URL/img/a.JPG");
    EXPECT_EQ("image/jpeg", header_of(r, "Content-Type"));

    // Dot-files and what lies below a dot-directory look like missing files,
    // whatever the method; passwords files live among the pages.
    for (const char *path : {"/.spasswd", "/.htpasswd", "/nothere/.htpasswd", "/.hidden/page.html",
                             "/%2espasswd", "/img/.", "/img/.x"}) {
        // Each path is tried with GET, HEAD and PROPFIND, and no answer may carry "hash".
        // "%2espasswd" checks that the dot is caught after decoding, and "/img/." checks that a
        // bare dot counts. Paths that do not exist must look the same as those that do.
        for (const char *method : {"", "--head", "-X PROPFIND"}) {
            r = curl(server_.port, std::string(method) + " --path-as-is URL" + path);
            EXPECT_EQ(404, status_of(r)) << method << " " << path;
            EXPECT_EQ(std::string::npos, r.find("hash")) << method << " " << path;
        }
        // The GET is repeated to check that the body is the ordinary not-found text, so hidden
        // files cannot be told apart from absent ones.
        r = curl(server_.port, std::string("--path-as-is URL") + path);
        EXPECT_EQ("Error 404: Not Found\nFile not found", body_of(r)) << path;
    }
    // In a guarded directory the guard answers first.
    r = curl(server_.port, "URL/secret/.htpasswd");
    // The 401 comes from the guard of "secret", so the passwords file's content "x:y:z" is never
    // sent.
    EXPECT_EQ(401, status_of(r));
    EXPECT_EQ(std::string::npos, r.find("x:y:z"));
    // This file does not exist, yet a name ending in ".htpasswd" alone gets 403 rather than 404.
    r = curl(server_.port, "URL/img/a.htpasswd");
    EXPECT_EQ(403, status_of(r));
    EXPECT_EQ("Error 403: Forbidden\nAccess Forbidden", body_of(r));

    // OPTIONS on the root lists the methods and announces DAV level 1.
    r = curl(server_.port, "-X OPTIONS URL/");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("GET, POST, HEAD, CONNECT, PUT, DELETE, OPTIONS", header_of(r, "Allow"));
    EXPECT_EQ("1", header_of(r, "DAV"));
}

TEST_F(StaticFiles, UriNormalisationKeepsRequestsInsideTheRoot) {
    // A ".." pair is dropped, not resolved: /img/../index.html is /img/index.html.
    EXPECT_EQ(404, status_of(raw_request(server_.port, "GET /img/../index.html HTTP/1.1\r\n\r\n")));
    // A ".." at the root has nothing before it to drop and is simply removed, so the index page is
    // served.
    EXPECT_EQ("<h1>portal</h1>",
              body_of(raw_request(server_.port, "GET /../index.html HTTP/1.1\r\n\r\n")));
    // Runs of slashes collapse to one.
    EXPECT_EQ("jpegdata", body_of(raw_request(server_.port, "GET //img///a.JPG HTTP/1.0\r\n\r\n")));
    // Percent-encoded dots, in either case, are decoded before the ".." pairs are removed, so they
    // too stay inside the root.
    EXPECT_EQ("<h1>portal</h1>",
              body_of(raw_request(server_.port, "GET /%2e%2e/%2E%2E/index.html HTTP/1.1\r\n\r\n")));
    // The path becomes /etc/passwd under the document root, where no such file exists.
    EXPECT_EQ(404, status_of(raw_request(server_.port, "GET /../../etc/passwd HTTP/1.1\r\n\r\n")));
}

TEST_F(StaticFiles, MalformedRequests) {
    // An unknown method is refused, with the method quoted in the body.
    std::string r = raw_request(server_.port, "BREW /pot HTTP/1.1\r\n\r\n");
    EXPECT_EQ(400, status_of(r));
    EXPECT_EQ("Error 400: Bad Request\nCannot parse HTTP request: [BREW]", body_of(r));
    // A URI without a leading slash is refused too.
    EXPECT_EQ(400, status_of(raw_request(server_.port, "GET index.html HTTP/1.1\r\n\r\n")));

    r = raw_request(server_.port, "GET / HTTP/2.0\r\n\r\n");
    EXPECT_EQ(505, status_of(r));
    EXPECT_EQ("Error 505: HTTP version not supported\n", body_of(r));

    // A request line of over 20000 bytes exceeds the default max_request_size of 16384 checked
    // earlier.
    r = raw_request(server_.port, "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(413, status_of(r));
    EXPECT_EQ("Error 413: Request Too Large\n", body_of(r));

    // Control bytes and a peer that stops half-way get no answer at all.
    EXPECT_EQ("", raw_request(server_.port, "GET /\x01 HTTP/1.1\r\n\r\n"));
    // This head lacks its closing blank line, so the request never completes.
    EXPECT_EQ("", raw_request(server_.port, "GET / HTTP/1.1\r\nHost: x\r\n"));
}

TEST_F(StaticFiles, KeepAliveHeaderWithKeepAliveDisabled) {
    // The answer names keep-alive as asked, but the server still closes.
    std::string r = raw_request(server_.port,
                                "GET /missing HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                "GET / HTTP/1.1\r\n\r\n");
    // Only the first request is answered; "portal" would appear if the second request in the same
    // write were served.
    EXPECT_EQ(404, status_of(r));
    EXPECT_EQ("keep-alive", header_of(r, "Connection"));
    EXPECT_EQ(std::string::npos, r.find("portal"));
}

TEST(KeepAlive, ServesSeveralRequestsOnOneConnectionWhenEnabled) {
    TempDir root;
    root.write("a.txt", "A");
    root.write("b.txt", "B");
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "enable_keep_alive", "yes"}));
    // Of the four requests the third asks to close, so the fourth is never read and exactly three
    // 200 answers come back.
    std::string r = raw_request(server.port,
                                "GET /a.txt HTTP/1.1\r\n\r\nGET /b.txt HTTP/1.1\r\n\r\n"
                                "GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n"
                                "GET /b.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(3u, [&] {
        size_t n = 0;
        // Counts matches by searching again from one past each hit.
        for (size_t at = 0; (at = r.find("HTTP/1.1 200 OK", at)) != std::string::npos; at++) n++;
        return n;
    }());
}

// The hook: answers /hook itself, echoes bodies and lookups, declines the rest.
// Set by a test once the flushed part of "/flushed" has reached it.
std::atomic<bool> flushed_part_seen{false};

void *answering_hook(web_event event, web_connection *conn, const web_request_info *ri) {
    // Every event other than a new request is handed to declining_hook. For a request, returning
    // conn marks it as answered here.
    if (event != WEB_NEW_REQUEST) return declining_hook(event, conn, ri);
    std::string uri = ri->uri;
    if (uri == "/hook") {
        char var[32], cookie[32];
        // A request without a query has a null query_string, which is replaced by an empty string
        // before the lookup.
        const char *q = ri->query_string != nullptr ? ri->query_string : "";
        int var_len = web_get_var(q, strlen(q), "q", var, sizeof(var));
        int cookie_len = web_get_cookie(conn, "auth", cookie, sizeof(cookie));
        web_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        // The header is looked up as "H65" so that the tests can check both the limit on stored
        // headers and case-insensitive lookup.
        web_printf(conn,
                   "uri=%s query=%s var=%d:%s cookie=%d:%s port=%d ip=%x address=%s user_data=%s "
                   "h65=%s",
                   ri->uri, q, var_len, var, cookie_len, cookie, ri->local_port, ri->remote_ip,
                   ri->remote_address, static_cast<const char *>(ri->user_data),
                   web_get_header(conn, "H65") == nullptr ? "absent" : "present");
        return conn;
    }
    if (uri == "/echo") {
        std::string body;
        char buf[100];
        int n;
        while ((n = web_read(conn, buf, sizeof(buf))) > 0) body.append(buf, static_cast<size_t>(n));
        web_printf(conn, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", body.size());
        web_write(conn, body.data(), body.size());
        return conn;
    }
    if (uri == "/pieces") {
        // Many small writes, then one larger than the server gathers at once.
        web_printf(conn, "HTTP/1.1 200 OK\r\n\r\n");
        // The 3000 short lines and the 20000-byte block end with "end", so a truncated answer
        // fails the comparison.
        for (int i = 0; i < 3000; i++) web_printf(conn, "%d\n", i);
        std::string block(20000, 'z');
        web_write(conn, block.data(), block.size());
        web_printf(conn, "end");
        return conn;
    }
    if (uri == "/ask") {
        // An interim answer the client waits for before it sends the body.
        web_printf(conn, "HTTP/1.1 100 Continue\r\n\r\n");
        char buf[16] = "";
        // One byte is kept back for the terminator, so at most 15 bytes of body are read; the test
        // sends 5.
        int n = web_read(conn, buf, sizeof(buf) - 1);
        // %.*s prints only the n bytes that were read.
        web_printf(conn, "HTTP/1.1 200 OK\r\n\r\ngot=%.*s", n, buf);
        return conn;
    }
    if (uri == "/flushed") {
        // The first part leaves while the hook goes on working.
        web_printf(conn, "HTTP/1.0 200 OK\r\n\r\nfirst");
        // After the flush the hook waits up to 1000 times 10 ms for the test to see "first". If
        // the flush sent nothing, the test's bounded wait would expire and its check would fail.
        web_flush(conn);
        for (int i = 0; i < 1000 && !flushed_part_seen; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        web_printf(conn, "second");
        return conn;
    }
    if (uri == "/socket") {
        linger l{};
        socklen_t len = sizeof(l);
        // Reads the client socket's linger setting and its O_NONBLOCK flag, so the test can check
        // how the server set the socket up.
        getsockopt(conn->client.sock, SOL_SOCKET, SO_LINGER, &l, &len);
        int nonblocking = (fcntl(conn->client.sock, F_GETFL) & O_NONBLOCK) != 0;
        web_printf(conn, "HTTP/1.1 200 OK\r\n\r\nlinger=%d nonblocking=%d", l.l_onoff, nonblocking);
        return conn;
    }
    if (uri == "/upload") {
        // With any query the upload is stored under the fixed name "fixed.bin", otherwise under
        // each part's own file name, in the document root. The count of stored files is sent back.
        int files = web_upload(conn, web_get_option(conn->ctx, "document_root"),
                               ri->query_string != nullptr ? "fixed.bin" : nullptr);
        web_printf(conn, "HTTP/1.1 200 OK\r\n\r\nfiles=%d", files);
        return conn;
    }
    return nullptr;
}

TEST(Hook, SeesTheParsedRequestAndAnswersIt) {
    TempDir root;
    char tag[] = "tag";
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}, answering_hook, tag));
    std::string r = curl(server.port, "-H 'Cookie: sessauth=1; auth=2' 'URL//hook?q=1+2%21'");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("uri=/hook query=q=1+2%21 var=4:1 2! cookie=2:1 port=" + std::to_string(server.port) +
                  " ip=7f000001 address=127.0.0.1 user_data=tag h65=absent",
              body_of(r));

    std::string head = "GET /hook HTTP/1.1\r\n";
    // Sends the 65 headers H1 to H65, and the 65th is not found, so the server keeps fewer than
    // that. A lone lowercase "h65" is found by the lookup for "H65".
    for (int i = 1; i <= 65; i++) head += "H" + std::to_string(i) + ": v\r\n";
    EXPECT_NE(std::string::npos, raw_request(server.port, head + "\r\n").find("h65=absent"));
    head = "GET /hook HTTP/1.1\r\nh65: v\r\n\r\n";
    EXPECT_NE(std::string::npos, raw_request(server.port, head).find("h65=present"));
}

TEST(Hook, IPv6PeersArriveOnTheirOwnSocketWithTheirAddress) {
    TempDir root, logs;
    char tag[] = "six";
    RunningServer server;
    // Listens on loopback for both IPv4 and IPv6, and writes an access log so the IPv6 peer's
    // address can be checked there too.
    ASSERT_TRUE(start_server(&server,
                             {"document_root", root.path(), "listening_ports",
                              "127.0.0.1:0,[::1]:0", "access_log_file", logs.file("access.log")},
                             answering_hook, tag));
    // Index 1 is taken as the IPv6 socket, the second entry of the port list.
    ASSERT_EQ(2u, server.ctx->listening_sockets.size());
    const web_sock &ipv6 = server.ctx->listening_sockets[1];
    int v6only = 0;
    socklen_t len = sizeof(v6only);
    // With IPV6_V6ONLY set, IPv4-mapped peers cannot arrive on this socket.
    getsockopt(ipv6.sock, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
    EXPECT_EQ(1, v6only) << "IPv4 peers never reach the IPv6 socket";

    const std::string port6 = std::to_string(address_port(ipv6.lsa));
    // -g stops curl from reading the brackets as a glob. An IPv6 peer reports ip=0, because the
    // numeric remote_ip holds only IPv4 addresses, while the text address is "::1".
    std::string r = run_capture("curl -sS -i -g --max-time 10 'http://[::1]:" + port6 + "/hook'");
    EXPECT_NE(std::string::npos,
              body_of(r).find(" port=" + port6 + " ip=0 address=::1 user_data=six "))
        << r;
    EXPECT_NE(std::string::npos,
              body_of(curl(server.port, "URL/hook")).find(" address=127.0.0.1 "));
    // The access log line starts with the IPv6 address.
    EXPECT_NE(std::string::npos, logs.read("access.log").find("::1 - - ["));
}

TEST(Hook, ReadsRequestBodies) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}, answering_hook));
    // 50000 bytes is far more than the hook's 100-byte reads, so the echo checks that the whole
    // body is assembled across many reads.
    std::string big(50000, 'x');
    root.write("big.txt", big);
    std::string r = curl(server.port, "--data-binary @" + root.file("big.txt") + " URL/echo");
    EXPECT_EQ(big, body_of(r));
    // An empty body reads as nothing.
    EXPECT_EQ("", body_of(curl(server.port, "--data-binary '' URL/echo")));
    // No Content-Length: nothing to read.
    r = raw_request(server.port, "POST /echo HTTP/1.1\r\n\r\nhello");
    EXPECT_EQ("0", header_of(r, "Content-Length"));
}

// A body whose end another reader of the stream could place elsewhere is
// refused, and the connection ends with the refusal: nothing of it can be
// taken for the next request.
TEST(Framing, AmbiguousHeadsGet400AndTheConnectionCloses) {
    TempDir root;
    root.write("a.txt", "A");
    RunningServer server;
    // Keep-alive is on, so a server that failed to close would go on to answer the request
    // appended after each refused head.
    ASSERT_TRUE(start_server(&server, {"document_root", root.path(), "enable_keep_alive", "yes"},
                             answering_hook));
    const std::string next = "GET /a.txt HTTP/1.1\r\n\r\n";
    // The refused heads cover: chunked coding; Transfer-Encoding beside a length; lengths that are
    // negative, non-numeric, suffixed, signed, empty, a list or too large; two different lengths;
    // a header line with no colon; and a header with an empty name.
    const char *refused[] = {
        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "Content-Length: 5\r\nTransfer-Encoding: identity\r\n\r\nhello",
        "Content-Length: -5\r\n\r\nhello",
        "Content-Length: abc\r\n\r\nhello",
        "Content-Length: 5x\r\n\r\nhello",
        "Content-Length: +5\r\n\r\nhello",
        "Content-Length:\r\n\r\nhello",
        "Content-Length: 5, 5\r\n\r\nhello",
        "Content-Length: 99999999999999999999\r\n\r\nhello",
        "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
        "Content-Length: 0\r\nX-Folded\r\nContent-Length: 5\r\n\r\nhello",
        "Content-Length: 0\r\n: no name\r\nTransfer-Encoding: chunked\r\n\r\n",
    };
    for (const char *head : refused) {
        std::string r =
            raw_request(server.port, "POST /echo HTTP/1.1\r\n" + std::string(head) + next);
        EXPECT_EQ(400, status_of(r)) << head;
        EXPECT_EQ(0u, body_of(r).find("Error 400: Bad Request\nCannot parse HTTP request: ["))
            << head;
        // Searching from position 1 skips the refusal's own status line, so any other "HTTP/1.1"
        // would be an answer to the appended request.
        EXPECT_EQ(std::string::npos, r.find("HTTP/1.1", 1)) << head;
    }
    // Repeating the same length is no ambiguity; blanks around it are allowed.
    std::string r = raw_request(server.port,
                                "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n"
                                "content-length:  5 \r\n\r\nhello" +
                                    next);
    EXPECT_EQ(200, status_of(r));
    // The echo's answer is followed directly by the answer to the appended request, which shows
    // that the body ended after exactly five bytes.
    EXPECT_EQ(0u, r.find("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK")) << r;
}

TEST(Hook, OutputWrittenInPiecesArrivesWholeAndInOrder) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}, answering_hook));
    std::string expected;
    // Rebuilds what /pieces writes, in the same order.
    for (int i = 0; i < 3000; i++) expected += std::to_string(i) + "\n";
    expected += std::string(20000, 'z') + "end";
    EXPECT_EQ(expected, body_of(curl(server.port, "URL/pieces")));
}

TEST(Hook, InterimAnswerReachesTheClientBeforeItSendsTheBody) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}, answering_hook));
    // The head promises five bytes but sends none, so the hook's interim answer must arrive before
    // the client goes on.
    int fd = send_partial(
        server.port, "POST /ask HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    char buf[256];
    // One recv is expected to hold exactly the interim answer, since nothing more can be sent
    // until the body arrives.
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n",
              std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    send(fd, "hello", 5, MSG_NOSIGNAL);
    std::string rest;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) rest.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ("got=hello", body_of(rest));
}

TEST(Hook, FlushedOutputArrivesWhileTheHookWorks) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}, answering_hook));
    // The flag is global, so it is reset here so that nothing carries over from an earlier run.
    flushed_part_seen = false;
    int fd = send_partial(server.port, "GET /flushed HTTP/1.0\r\n\r\n");
    std::string got;
    char buf[256];
    pollfd ready{fd, POLLIN, 0};
    // Each wait is bounded by 3 seconds, and the loop ends once "first" is seen or the peer
    // closes.
    while (got.find("first") == std::string::npos && poll(&ready, 1, 3000) == 1) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ("first", body_of(got)) << "nothing before the hook returned";
    // Lets the hook go on to write "second" and return, after which the connection closes and the
    // read loop below ends.
    flushed_part_seen = true;
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) got.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ("firstsecond", body_of(got));
}

// A lingering close would make the worker wait for the client's
// acknowledgement; waits on the client are polls with their own bounds.
TEST(Hook, ClientSocketsCloseWithoutLingeringAndNeverBlock) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}, answering_hook));
    // Both values come from the socket as the hook sees it while it answers.
    EXPECT_EQ("linger=0 nonblocking=1", body_of(curl(server.port, "URL/socket")));
}

TEST(Hook, MultipartUploads) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}, answering_hook));
    // The second file holds a line that looks like a part boundary but is not, so the parser must
    // end parts only at the real boundary.
    std::string one(3000, 'a'), two = "second\r\n--not-the-boundary\r\n";
    for (int i = 0; i < 3000; i++) one[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    root.write("one.src", one);
    root.write("two.src", two);
    // The second part's file name climbs out with "../..", yet the file is stored as two.bin in
    // the root.
    std::string r =
        curl(server.port, "-F 'a=@" + root.file("one.src") + ";filename=one.bin' -F 'b=@" +
                              root.file("two.src") + ";filename=../../two.bin' URL/upload");
    EXPECT_EQ("files=2", body_of(r));
    EXPECT_EQ(one, root.read("one.bin"));
    EXPECT_EQ(two, root.read("two.bin"));

    // A link planted at the fixed name is replaced, never written through;
    // the file is its owner's alone (an upload may hold a key).
    root.write("target", "untouched");
    // fixed.bin starts as a symlink to target.
    ASSERT_EQ(0, symlink(root.file("target").c_str(), root.file("fixed.bin").c_str()));
    r = curl(server.port, "-F 'a=@" + root.file("two.src") + "' 'URL/upload?fixed'");
    EXPECT_EQ("files=1", body_of(r));
    EXPECT_EQ(two, root.read("fixed.bin"));
    EXPECT_EQ("untouched", root.read("target"));
    struct stat st {};
    ASSERT_EQ(0, lstat(root.file("fixed.bin").c_str(), &st));
    // The new file is a regular file with mode 0600 and no other bits.
    EXPECT_EQ(S_IFREG | 0600u, st.st_mode & (S_IFMT | 07777));

    // A form without file parts stores nothing.
    r = curl(server.port, "-d 'x=1' URL/upload");
    EXPECT_EQ("files=0", body_of(r));
}

TEST(AccessLog, OneLinePerRequest) {
    TempDir root, logs;
    root.write("a.txt", "hello");
    RunningServer server;
    ASSERT_TRUE(
        start_server(&server, {"document_root", root.path(), "access_log_file",
                               logs.file("access.log"), "error_log_file", logs.file("error.log")}));
    // Sets a user agent and a referer, so both appear quoted in the log line.
    curl(server.port, "-A agent/1 -e http://ref/ URL/a.txt");
    curl(server.port, "URL/missing");
    std::string log = logs.read("access.log");
    EXPECT_NE(std::string::npos, log.find("127.0.0.1 - - ["));
    EXPECT_NE(std::string::npos,
              log.find("\"GET /a.txt HTTP/1.1\" 200 5 \"http://ref/\" \"agent/1\"\n"));
    // 35 is the byte count of the not-found body "Error 404: Not Found\nFile not found", and a
    // missing referer is logged as "-".
    EXPECT_NE(std::string::npos, log.find("\"GET /missing HTTP/1.1\" 404 35 -"));
    // The error log line names the client, the method and the path before the error text.
    EXPECT_NE(std::string::npos,
              logs.read("error.log")
                  .find("[error] [client 127.0.0.1] GET /missing: Error 404: Not Found\n"));
}

}  // namespace
