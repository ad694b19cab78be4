// From URI to file: paths that do not fit or would leave the root are
// refused, and the index file never goes past the path buffer.
#include <gtest/gtest.h>

#include <string>

#include "web_fixture.h"

namespace {

// The fixture sets a document root, two index files and optional rewrite patterns; map() stores
// the URI in a member so the request's uri pointer stays valid during map_uri_to_path, and every
// call overwrites the same path object, so a reference returned earlier shows the latest result.
struct MappingFixture {
    web_context ctx;
    web_connection conn;
    std::string uri;
    web_mapped_path path;
    MappingFixture(const std::string &root, const std::string &rewrites = "") {
        ctx.user_callback = declining_hook;
        ctx.config[DOCUMENT_ROOT] = root;
        ctx.config_set[DOCUMENT_ROOT] = true;
        ctx.config[INDEX_FILES] = "index.html,index.htm";
        ctx.config_set[INDEX_FILES] = true;
        if (!rewrites.empty()) {
            ctx.config[URL_REWRITE_PATTERNS] = rewrites;
            ctx.config_set[URL_REWRITE_PATTERNS] = true;
        }
        conn.ctx = &ctx;
    }
    // The fixture frees conn.path_info once, after the last mapping, rather than after each call
    // to map().
    ~MappingFixture() { free(conn.path_info); }
    const web_mapped_path &map(const std::string &request_uri) {
        uri = request_uri;
        conn.request_info.uri = uri.data();
        map_uri_to_path(&conn, &path);
        return path;
    }
};

TEST(MapUriToPath, RefusesPathsThatDoNotFitOrLeaveTheBase) {
    TempDir root;
    root.write("a.txt", "A");
    // "/up" is rewritten to a fixed directory and "/alias" to the temporary root itself, so both
    // rewrite branches are reachable.
    MappingFixture m(root.path(), "/up=/srv/www/,/alias=" + root.path());
    const web_mapped_path &p = m.map("/a.txt");
    EXPECT_FALSE(p.refused);
    EXPECT_TRUE(p.found);
    EXPECT_EQ(root.file("a.txt"), p.text);

    // room is what a WEB_PATH_MAX buffer has left after the root and the terminator: with a root
    // of R bytes, "/" plus room-1 x's makes a path of R+room = WEB_PATH_MAX-1 bytes, which just
    // fits, while one more x overflows by a byte.
    const size_t room = WEB_PATH_MAX - 1 - root.path().size();
    EXPECT_FALSE(m.map("/" + std::string(room - 1, 'x')).refused);
    const struct {
        std::string uri;
        const char *why;
    } refused[] = {
        {"/" + std::string(room, 'x'), "one byte too long"},
        {"/" + std::string(3 * WEB_PATH_MAX, 'x'), "far too long"},
        {"*", "not a path"},
        {"/up../etc/passwd", "rewrite target followed by .."},
        {"/up..", "rewrite target followed by .."},
    };
    // A refusal must also clear found and leave text empty, so no caller can use a half-built
    // path.
    for (const auto &c : refused) {
        const web_mapped_path &r = m.map(c.uri);
        EXPECT_TRUE(r.refused) << c.why;
        EXPECT_FALSE(r.found) << c.why;
        EXPECT_EQ(0u, strlen(r.text)) << c.why;
    }
    // Dots that stay names are kept.
    EXPECT_FALSE(m.map("/up..x").refused);
    // Through the "/alias" rewrite the request reaches the same file as "/a.txt".
    EXPECT_EQ(root.file("a.txt"), m.map("/alias/a.txt").text);
}

TEST(SubstituteIndexFile, NeverWritesPastThePathBuffer) {
    MappingFixture m("/nonexistent");
    // A directory path that fills its buffer but for the NUL, with and
    // without a trailing slash.
    for (const std::string &dir : {"/" + std::string(30, 'd'), "/" + std::string(29, 'd') + "/"}) {
        // Only the first 32 of these 64 bytes are handed over as the buffer; the other 32 stay 'X'
        // and act as a guard that must come back unchanged.
        char buf[64];
        memset(buf, 'X', sizeof(buf));
        memcpy(buf, dir.c_str(), dir.size() + 1);
        web_file_status st{};
        // Both directory strings are 31 bytes, so no index name can be appended inside 32 bytes;
        // under the missing root nothing is found and the result is 0.
        EXPECT_EQ(0, substitute_index_file(&m.conn, buf, 32, &st));
        EXPECT_EQ(std::string(32, 'X'), std::string(buf + 32, 32)) << dir;
    }
}

// index.html is absent and index.htm exists, so the second entry of INDEX_FILES is taken; the
// buffer is rewritten to the full file path and st receives the one-byte file's size.
TEST(SubstituteIndexFile, FindsTheFirstExistingEntry) {
    TempDir root;
    root.mkdir("d");
    root.write("d/index.htm", "x");
    MappingFixture m(root.path());
    char buf[WEB_PATH_MAX];
    snprintf(buf, sizeof(buf), "%s/d/", root.path().c_str());
    web_file_status st{};
    EXPECT_EQ(1, substitute_index_file(&m.conn, buf, sizeof(buf), &st));
    EXPECT_EQ(root.file("d/index.htm"), buf);
    EXPECT_EQ(1, st.size);
}

TEST(LongUris, APathCutToTheBufferNamesNoFile) {
    TempDir root;
    root.write("index.html", "index");
    root.mkdir("ab");
    RunningServer server;
    ASSERT_TRUE(start_server(&server, {"document_root", root.path()}));
    // Cut to the buffer, "/./././" would name the root itself; both parities
    // of the cut are tried.
    for (const char *prefix : {"", "/ab"}) {
        std::string uri = prefix;
        while (root.path().size() + uri.size() < WEB_PATH_MAX + 8) uri += "/.";
        // Each "/." adds two bytes, so the prefix of 0 or 3 bytes decides whether the cut lands on
        // a slash or a dot; either way the answer must be 404, not the root's index page.
        uri += "/";
        std::string r = raw_request(server.port, "GET " + uri + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(404, status_of(r)) << prefix;
        EXPECT_EQ("Error 404: Not Found\nFile not found", body_of(r));
    }
    // The plain root request still returns the index, which shows the 404s above came from the
    // length alone.
    EXPECT_EQ("index", body_of(curl(server.port, "URL/")));
}

}  // namespace
