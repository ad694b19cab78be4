// PUT/DELETE, PROPFIND, directory listing, CGI and SSI against real clients.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <string>
#include <thread>

#include "web_fixture.h"

namespace {

// Occurrences are counted without overlap, because the search restarts past each match: "aaa"
// holds "aa" once.
size_t count_of(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) n++;
    return n;
}

// The fixture serves the www directory with a passwords file for one user guarding PUT and DELETE;
// put() adds that user's digest credentials to each request.
class PutDelete : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.mkdir("www");
        web_modify_passwords_file(root_.file("put.pw").c_str(), "hotspot.local", "up", "load");
        ASSERT_TRUE(start_server(&server_, {"document_root", root_.file("www"),
                                            "put_delete_passwords_file", root_.file("put.pw")}));
    }
    std::string put(const std::string &args) {
        return curl(server_.port, "--digest -u up:load -X PUT " + args);
    }
    TempDir root_;
    RunningServer server_;
};

// A first PUT creates the missing directories and gives 201, and a second PUT to the same path
// replaces the file and gives 200.
TEST_F(PutDelete, CreatesReplacesAndPatchesFiles) {
    std::string r = put("--data-binary 'first' URL/new/dir/f.txt");
    EXPECT_EQ(201, status_of(r));
    EXPECT_EQ("first", root_.read("www/new/dir/f.txt"));
    EXPECT_EQ(200, status_of(put("--data-binary 'second' URL/new/dir/f.txt")));
    EXPECT_EQ("second", root_.read("www/new/dir/f.txt"));

    // On a new file a Content-Range of 100-104 gives 206 and a file of 105 bytes, the end offset
    // plus one, with the data at offset 100.
    r = put("-H 'Content-Range: bytes=100-104' --data-binary 'range' URL/ranged.bin");
    EXPECT_EQ(206, status_of(r));
    std::string ranged = root_.read("www/ranged.bin");
    ASSERT_EQ(105u, ranged.size());
    EXPECT_EQ("range", ranged.substr(100));

    // With "Expect: 100-continue" the interim 100 reply must come before the final status, in the
    // same response stream.
    r = put("-H 'Expect: 100-continue' --data-binary 'waited' URL/e.txt");
    EXPECT_NE(std::string::npos, r.find("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 OK\r\n")) << r;
    EXPECT_EQ("waited", root_.read("www/e.txt"));

    // A URI ending in '/' creates a directory instead of a file.
    EXPECT_EQ(201, status_of(put("-d '' URL/made/")));
    struct stat st;
    EXPECT_EQ(0, stat(root_.file("www/made").c_str(), &st));
}

// Files in the document root whose names show a PUT's temporary file.
std::vector<std::string> leftovers(const TempDir &root) {
    std::vector<std::string> names;
    std::string out = run_capture("ls -A '" + root.file("www") + "'");
    // Splits the ls output line by line and keeps only names containing ".put-".
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string name = out.substr(at, end - at);
        if (name.find(".put-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// Bytes 2-4 are replaced inside the ten-byte file, and the range 8-11 runs past its end and
// extends it to twelve bytes. The mode 0640 set beforehand must survive both writes, and no
// temporary file may be left behind.
TEST_F(PutDelete, ARangeIsWrittenIntoTheExistingContent) {
    root_.write("www/r.txt", "0123456789");
    chmod(root_.file("www/r.txt").c_str(), 0640);
    std::string r = put("-H 'Content-Range: bytes=2-4' --data-binary 'abc' URL/r.txt");
    EXPECT_EQ(206, status_of(r));
    EXPECT_EQ("01abc56789", root_.read("www/r.txt"));
    r = put("-H 'Content-Range: bytes=8-11' --data-binary 'WXYZ' URL/r.txt");
    EXPECT_EQ("01abc567WXYZ", root_.read("www/r.txt"));
    struct stat st;
    ASSERT_EQ(0, stat(root_.file("www/r.txt").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{}, leftovers(root_));
}

TEST_F(PutDelete, ABodyThatStopsShortLeavesTheFileAsItWas) {
    root_.write("www/keep.txt", "precious");
    // The body is tried once as a plain PUT and once as a ranged PUT; in both cases a
    // Content-Length of 10 with only 3 bytes sent must give 577 and leave "precious" in place.
    for (const char *range : {"", "Content-Range: bytes=2-11\r\n"}) {
        // Credentials for a raw request: the nonce comes from a challenge.
        std::string nonce =
            challenge_nonce(raw_request(server_.port, "PUT /keep.txt HTTP/1.1\r\n\r\n"));
        std::string authorization =
            digest_authorization("up", "load", "hotspot.local", "PUT", "/keep.txt", nonce);
        std::string r =
            raw_request(server_.port, "PUT /keep.txt HTTP/1.1\r\nAuthorization: " + authorization +
                                          "\r\n" + range + "Content-Length: 10\r\n\r\nabc");
        EXPECT_EQ(577, status_of(r)) << range;
        EXPECT_EQ("precious", root_.read("www/keep.txt")) << range;
    }
    EXPECT_EQ(std::vector<std::string>{}, leftovers(root_));
}

// No credentials and a wrong password give 401, a chunked body 400, a missing Content-Length 411,
// and an unknown Expect 417.
TEST_F(PutDelete, RefusalsAndErrors) {
    EXPECT_EQ(401, status_of(curl(server_.port, "-X PUT --data-binary x URL/f.txt")));
    EXPECT_EQ(401,
              status_of(curl(server_.port, "--digest -u up:bad -X PUT --data-binary x URL/f.txt")));
    // A chunked body, no Content-Length and an unknown expectation.
    std::string r = curl(server_.port,
                         "--digest -u up:load -X PUT -H 'Transfer-Encoding: chunked' "
                         "--data-binary x URL/f.txt");
    EXPECT_EQ(400, status_of(r));
    r = curl(server_.port, "--digest -u up:load -X PUT URL/f.txt");
    EXPECT_EQ(411, status_of(r));
    EXPECT_EQ(417, status_of(put("-H 'Expect: tea' --data-binary x URL/f.txt")));
    // The body stops short.
    r = raw_request(server_.port, "PUT /short.txt HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(401, status_of(r));  // no credentials on the raw request
    // Names of password files are answered with 404 for both PUT and DELETE, and the stat below
    // shows that no such file was written.
    for (const char *dot_file : {"/.htpasswd", "/d/.spasswd"}) {
        EXPECT_EQ(404, status_of(put(std::string("--data-binary x:y:z URL") + dot_file)));
        EXPECT_EQ(404,
                  status_of(curl(server_.port,
                                 std::string("--digest -u up:load -X DELETE URL") + dot_file)));
    }
    struct stat st;
    EXPECT_NE(0, stat(root_.file("www/.htpasswd").c_str(), &st));
}

// A successful DELETE gives 200 with a body naming the status; deleting the same file again gives
// 500 with the remove() error and the full path.
TEST_F(PutDelete, DeleteRemovesFiles) {
    root_.write("www/gone.txt", "x");
    std::string r = curl(server_.port, "--digest -u up:load -X DELETE URL/gone.txt");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("Error 200: OK\n", body_of(r));
    struct stat st;
    EXPECT_NE(0, stat(root_.file("www/gone.txt").c_str(), &st));
    r = curl(server_.port, "--digest -u up:load -X DELETE URL/gone.txt");
    EXPECT_EQ(500, status_of(r));
    EXPECT_NE(std::string::npos,
              body_of(r).find("remove(" + root_.file("www") + "/gone.txt): No such file"));
}

// Without put_delete_passwords_file there is nothing to check credentials against, so PUT and
// DELETE both get 401.
TEST(PutLocked, WithoutPasswordsFileEveryPutIsChallenged) {
    TempDir root;
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}));
    EXPECT_EQ(401, status_of(curl(server.port, "-X PUT --data-binary x URL/f.txt")));
    EXPECT_EQ(401, status_of(curl(server.port, "-X DELETE URL/f.txt")));
}

// The directory holds two subdirectories, three files of 1, 2048 and 100 bytes (one name with a
// space) and dot entries that must not be listed; its .htpasswd guards it, so get() sends
// credentials.
class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.mkdir("d");
        root_.mkdir("d/zdir");
        root_.mkdir("d/adir");
        root_.write("d/small.txt", "1");
        root_.write("d/big.txt", std::string(2048, 'b'));
        root_.write("d/mid file.txt", std::string(100, 'm'));
        web_modify_passwords_file(root_.file("d/.htpasswd").c_str(), "hotspot.local", "u", "p");
        root_.write("d/.secret", "s");
        root_.mkdir("d/.git");
        ASSERT_TRUE(start_server(&server_, {"document_root", root_.path()}));
    }
    // The directory's .htpasswd asks for credentials.
    std::string get(const std::string &args) {
        return curl(server_.port, "--digest -u u:p " + args);
    }
    // Returns the link text of each row whose href starts with "/d/", in page order; the parent
    // link matches because it is "/d/..".
    std::vector<std::string> names(const std::string &page) {
        std::vector<std::string> out;
        for (size_t at = 0; (at = page.find("<tr><td><a href=\"/d/", at)) != std::string::npos;
             at++) {
            size_t start = page.find("\">", at) + 2;
            out.push_back(page.substr(start, page.find("</a>", start) - start));
        }
        return out;
    }
    TempDir root_;
    RunningServer server_;
};

// By default the parent link comes first, then directories, then files, each by name. 2048 bytes
// shows as "2.0k", and the space is encoded only in the href. The Name header offers "?nd", the
// reverse of the current order.
TEST_F(Listing, SortsDirectoriesFirstAndFlipsOrder) {
    std::string r = get("URL/d/");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("text/html; charset=utf-8", header_of(r, "Content-Type"));
    EXPECT_NE(std::string::npos, r.find("<title>Index of /d/</title>"));
    EXPECT_NE(std::string::npos, r.find("<a href=\"?nd\">Name</a>"));
    EXPECT_NE(std::string::npos, r.find("<a href=\"/d/..\">Parent directory</a>"));
    EXPECT_NE(std::string::npos, r.find("<a href=\"/d/mid%20file.txt\">mid file.txt</a>"));
    EXPECT_NE(std::string::npos, r.find("&nbsp;&nbsp;[DIRECTORY]"));
    EXPECT_NE(std::string::npos, r.find("&nbsp;&nbsp;2.0k"));
    for (const char *hidden : {".htpasswd", ".secret", ".git"}) {
        EXPECT_EQ(std::string::npos, r.find(hidden)) << hidden;
    }
    EXPECT_EQ((std::vector<std::string>{"Parent directory", "adir/", "zdir/", "big.txt",
                                        "mid file.txt", "small.txt"}),
              names(body_of(r)));

    r = get("'URL/d/?sd'");
    EXPECT_NE(std::string::npos, r.find("<a href=\"?sa\">Size</a>"));
    auto by_size = names(body_of(r));
    // Six rows: the parent, two directories and three files; only the files are compared for the
    // size order.
    ASSERT_EQ(6u, by_size.size());
    EXPECT_EQ((std::vector<std::string>{"big.txt", "mid file.txt", "small.txt"}),
              std::vector<std::string>(by_size.begin() + 3, by_size.end()));
    // "?nd" reverses the name order within each group, but directories still come before files.
    r = get("'URL/d/?nd'");
    EXPECT_EQ((std::vector<std::string>{"Parent directory", "zdir/", "adir/", "small.txt",
                                        "mid file.txt", "big.txt"}),
              names(body_of(r)));
}

// Depth 0 gives one response, for the collection itself; Depth 1 adds one per visible entry, 1 + 5
// = 6, and dot entries stay hidden. A file gives a single response.
TEST_F(Listing, PropfindDepth) {
    std::string r = get("-X PROPFIND -H 'Depth: 0' URL/d/");
    EXPECT_EQ(207, status_of(r));
    EXPECT_EQ("text/xml; charset=utf-8", header_of(r, "Content-Type"));
    std::string body = body_of(r);
    EXPECT_EQ(0u,
              body.find("<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d='DAV:'>\n"
                        "<d:response><d:href>/d/</d:href><d:propstat><d:prop><d:resourcetype>"
                        "<d:collection/></d:resourcetype>"));
    EXPECT_EQ(1u, count_of(body, "<d:response>"));
    // "</d:multistatus>\n" is 17 bytes, so this places the closing tag at the very end of the
    // body.
    EXPECT_EQ(body.size() - 17, body.find("</d:multistatus>\n"));

    body = body_of(get("-X PROPFIND -H 'Depth: 1' URL/d/"));
    EXPECT_EQ(6u, count_of(body, "<d:response>"));
    EXPECT_NE(
        std::string::npos,
        body.find("<d:href>/d/big.txt</d:href><d:propstat><d:prop><d:resourcetype></d:resourcetype>"
                  "<d:getcontentlength>2048</d:getcontentlength>"));
    for (const char *hidden : {".htpasswd", ".secret", ".git"}) {
        EXPECT_EQ(std::string::npos, body.find(hidden)) << hidden;
    }
    EXPECT_EQ(1u, count_of(body_of(get("-X PROPFIND URL/d/small.txt")), "<d:response>"));
}

// With enable_directory_listing set to "no", a directory request gets 403 instead of a listing.
TEST(ListingDenied, ForbiddenWhenDisabled) {
    TempDir root;
    root.mkdir("d");
    RunningServer server;
    ASSERT_TRUE(
        start_server(&server, {"document_root", root.path(), "enable_directory_listing", "no"}));
    std::string r = curl(server.port, "URL/d/");
    EXPECT_EQ(403, status_of(r));
    EXPECT_EQ("Error 403: Directory Listing Denied\nDirectory listing denied", body_of(r));
}

// Each script gets a shell shebang and mode 0755, except noexec.cgi, which is left without the
// execute bit. cgi_environment adds EXTRA=yes to every program's environment.
class Cgi : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.mkdir("cgi");
        // A Status header sets the status code and reason, and other headers such as X-Mine are
        // passed through.
        script("cgi/status.cgi", "printf 'Status: 404 Not here\\r\\nX-Mine: 1\\r\\n\\r\\nbody'");
        script(
            "cgi/env.cgi",
            "printf 'Content-Type: text/plain\\r\\n\\r\\n'; "
            "echo \"$REQUEST_METHOD|$QUERY_STRING|$PATH_INFO|$SCRIPT_NAME|$HTTP_X_TEST_ME|$HTTPS|"
            "$REMOTE_ADDR|$CONTENT_LENGTH|$EXTRA\"; cat");
        script("cgi/redirect.cgi", "printf 'Location: /elsewhere\\r\\n\\r\\n'");
        // Output with no blank line after a header block, used for the malformed-headers error.
        script("cgi/broken.cgi", "echo no header block");
        script("cgi/proxy.cgi",
               "printf 'Content-Type: text/plain\\r\\n\\r\\n'; echo \"proxy=${HTTP_PROXY-unset}\"");
        // Lists its descriptors, other than 0 to 2, that lead to the pipes it
        // reads and writes: copies the server let it inherit.
        script(
            "cgi/fds.cgi",
            "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
            "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
            "for f in /proc/$$/fd/*; do\n"
            "  case ${f##*/} in 0|1|2) continue;; esac\n"
            "  t=$(readlink $f)\n"
            "  if [ \"$t\" = \"$in\" ] || [ \"$t\" = \"$out\" ]; then echo \"extra ${f##*/}\"; fi\n"
            "done\n"
            "echo checked");
        // Starts something that would outlive it, then hangs.
        script("cgi/slow.cgi",
               "printf 'Content-Type: text/plain\\r\\n\\r\\nstart\\n'\n"
               "sleep 30 & echo $! > '" +
                   root_.file("started.pid") +
                   "'\n"
                   "wait; echo end");
        // Writes nothing and reads nothing, so neither a header block nor an accepted request body
        // ever arrives.
        script("cgi/silent.cgi", "sleep 30");
        root_.write("cgi/noexec.cgi", "#!/bin/sh\necho never\n");
        ASSERT_TRUE(start_server(&server_,
                                 {"document_root", root_.path(), "cgi_environment", "EXTRA=yes"}));
    }
    void script(const std::string &name, const std::string &body) {
        root_.write(name, "#!/bin/sh\n" + body + "\n");
        chmod(root_.file(name).c_str(), 0755);
    }
    TempDir root_;
    RunningServer server_;
};

TEST_F(Cgi, StatusHeaderAndRedirect) {
    std::string r = curl(server_.port, "URL/cgi/status.cgi");
    EXPECT_EQ(0u, r.find("HTTP/1.1 404 Not here\r\n"));
    EXPECT_EQ("1", header_of(r, "X-Mine"));
    EXPECT_EQ("body", body_of(r));
    r = curl(server_.port, "URL/cgi/redirect.cgi");
    // A Location header alone turns the reply into a 302.
    EXPECT_EQ(0u, r.find("HTTP/1.1 302 OK\r\n"));
    EXPECT_EQ("/elsewhere", header_of(r, "Location"));
    r = curl(server_.port, "URL/cgi/broken.cgi");
    EXPECT_EQ(500, status_of(r));
    EXPECT_NE(std::string::npos,
              body_of(r).find("CGI program sent malformed HTTP headers: [no header block"));
    // A HEAD request to a CGI program gets 501.
    EXPECT_EQ(501, status_of(curl(server_.port, "--head URL/cgi/env.cgi")));
}

TEST_F(Cgi, EnvironmentPathInfoAndBody) {
    std::string r = curl(server_.port, "-H 'X-Test-Me: t' 'URL/cgi/env.cgi/extra/path?a=1'");
    EXPECT_EQ(200, status_of(r));
    // PATH_INFO is the part after the script, the X-Test-Me header appears as HTTP_X_TEST_ME,
    // HTTPS is "off", CONTENT_LENGTH is empty for a GET, and EXTRA comes from cgi_environment.
    EXPECT_EQ("GET|a=1|/extra/path|/cgi/env.cgi/extra/env.cgi|t|off|127.0.0.1||yes\n", body_of(r));
    r = curl(server_.port, "--data-binary 'posted body' URL/cgi/env.cgi");
    // The POST body reaches the program's input, where cat echoes it, and CONTENT_LENGTH is 11.
    EXPECT_EQ("POST|||/cgi/env.cgi||off|127.0.0.1|11|yes\nposted body", body_of(r));
    // A POST without Content-Length gets 411, and one whose body stops short gets 577.
    EXPECT_EQ(411, status_of(raw_request(server_.port, "POST /cgi/env.cgi HTTP/1.1\r\n\r\n")));
    // A body cut short by the client.
    r = raw_request(server_.port, "POST /cgi/env.cgi HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(577, status_of(r));
}

// The client's Proxy header must not reach the program as HTTP_PROXY; the script prints "unset"
// when that variable is absent.
TEST_F(Cgi, TheClientCannotChooseTheProgramsProxy) {
    std::string r = curl(server_.port, "-H 'Proxy: http://198.51.100.9:3128' URL/cgi/proxy.cgi");
    EXPECT_EQ("proxy=unset\n", body_of(r));
}

// fds.cgi prints "extra N" for each inherited descriptor that leads to its pipes, so "checked"
// alone means there is none.
TEST_F(Cgi, TheProgramInheritsNoCopiesOfItsPipes) {
    EXPECT_EQ("checked\n", body_of(curl(server_.port, "URL/cgi/fds.cgi")));
}

// Without the execute bit the program cannot start: the reply is 500 with an empty header capture,
// and the execle error is logged.
TEST_F(Cgi, AProgramThatCannotRunIsLoggedByTheServer) {
    clear_logged_messages();
    std::string r = curl(server_.port, "URL/cgi/noexec.cgi");
    EXPECT_EQ(500, status_of(r));
    EXPECT_EQ("Error 500: Internal Server Error\nCGI program sent malformed HTTP headers: []",
              body_of(r));
    auto logs = logged_messages();
    EXPECT_NE(logs.end(), std::find(logs.begin(), logs.end(),
                                    "spawn_process: execle(noexec.cgi): Permission denied"));

    // Through an interpreter the script needs no execute permission.
    for (const char *interpreter : {"/bin/sh", "/nonexistent/sh"}) {
        RunningServer server;
        ASSERT_TRUE(
            start_server(&server, {"document_root", root_.path(), "cgi_interpreter", interpreter}));
        clear_logged_messages();
        r = curl(server.port, "URL/cgi/noexec.cgi");
        // With /bin/sh the script runs as an argument and prints "never", which is no header
        // block; with a missing interpreter the logged command line names both the interpreter and
        // the script.
        if (std::string(interpreter) == "/bin/sh") {
            EXPECT_EQ(500, status_of(r));  // its output is no header block
            EXPECT_NE(std::string::npos, body_of(r).find("[never\n]")) << r;
        } else {
            logs = logged_messages();
            EXPECT_NE(logs.end(),
                      std::find(logs.begin(), logs.end(),
                                "spawn_process: execle(/nonexistent/sh noexec.cgi): No such file "
                                "or directory"));
        }
    }
}

// The process counts as gone when its stat file is absent or its state is 'Z'. The state is read
// after the last ") ", because the command name in parentheses may itself contain ") ".
bool process_gone(const std::string &pid) {
    std::string stat = run_capture("cat /proc/" + pid + "/stat 2>/dev/null");
    size_t paren = stat.rfind(") ");
    return stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z');
}

TEST_F(Cgi, ATimeLimitEndsTheProgramAndWhatItStarted) {
    // The limit is set on the running context; the requests below read it.
    server_.ctx->cgi_time_limit_ms = 1000;
    clear_logged_messages();
    auto started = std::chrono::steady_clock::now();
    std::string r = curl(server_.port, "URL/cgi/slow.cgi");
    EXPECT_EQ(200, status_of(r));
    // The output written before the limit, "start\n", is still sent with 200.
    EXPECT_EQ("start\n", body_of(r));
    std::string pid = root_.read("started.pid");
    // Strips the trailing newline that echo left after the pid.
    pid.erase(pid.find_last_not_of('\n') + 1);
    ASSERT_FALSE(pid.empty());
    // Polls for up to about two seconds for the background sleep, which must be ended together
    // with the script.
    for (int i = 0; i < 20 && !process_gone(pid); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(process_gone(pid));
    auto logs = logged_messages();
    EXPECT_NE(logs.end(), std::find(logs.begin(), logs.end(),
                                    "handle_cgi_request: " + root_.file("cgi/slow.cgi") +
                                        ": time limit reached"));

    // No header block in time; a program that does not take its input.
    r = curl(server_.port, "URL/cgi/silent.cgi");
    EXPECT_EQ(500, status_of(r));
    EXPECT_EQ("Error 500: Internal Server Error\nCGI program sent malformed HTTP headers: []",
              body_of(r));
    // A 1 MiB body sent to a program that never reads it must end in 577 instead of blocking.
    root_.write("big.bin", std::string(1 << 20, 'b'));
    r = curl(server_.port, "--data-binary @" + root_.file("big.bin") + " URL/cgi/silent.cgi");
    EXPECT_EQ(577, status_of(r));
    // The whole test must finish in under 8 seconds, so the time limit, not the 30-second sleeps,
    // ended each request.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

// "virtual" is resolved under the document root, a bare quoted name next to the page, and "file"
// as an absolute path. #exec runs a shell command and inserts its output, and an unknown directive
// is dropped.
TEST(Ssi, IncludesExecAndDepthLimit) {
    TempDir root;
    root.mkdir("inc");
    root.write("inc/part.txt", "PART");
    root.write("page.shtml",
               "<p>a<b>c</p><!--#include virtual=\"inc/part.txt\" -->"
               "<!--#include \"inc/part.txt\" --><!--#exec \"echo EXEC\" --><!--#bogus -->"
               "<!--#include file=\"" +
                   root.file("inc/part.txt") + "\" -->end");
    root.write("self.shtml", "x<!--#include \"self.shtml\" -->");
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}));
    std::string r = curl(server.port, "URL/page.shtml");
    EXPECT_EQ(200, status_of(r));
    EXPECT_EQ("text/html", header_of(r, "Content-Type"));
    // The echo output keeps its newline, and the .shtml page is served as text/html.
    EXPECT_EQ("<p>a<b>c</p>PARTPARTEXEC\nPARTend", body_of(r));

    clear_logged_messages();
    r = curl(server.port, "URL/self.shtml");
    // Eleven x's mean the page's own "x" plus ten nested inclusions of itself, after which the
    // depth limit stops the recursion and logs the path.
    EXPECT_EQ(std::string(11, 'x'), body_of(r));
    auto logs = logged_messages();
    EXPECT_NE(logs.end(),
              std::find(logs.begin(), logs.end(),
                        "SSI #include level is too deep (" + root.path() + "/self.shtml)"));
}

}  // namespace
