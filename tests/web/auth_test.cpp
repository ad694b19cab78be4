// Address filter, passwords files and digest checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "web_fixture.h"

namespace {

uint32_t ip(const char *text) {
    in_addr addr;
    inet_pton(AF_INET, text, &addr);
    return ntohl(addr.s_addr);
}

// A context whose only configuration is the access control list; the hook is set too, since
// check_acl may run against a context used elsewhere with it.
struct AclContext {
    web_context ctx;
    explicit AclContext(const char *list) {
        ctx.user_callback = declining_hook;
        ctx.config[ACCESS_CONTROL_LIST] = list;
        ctx.config_set[ACCESS_CONTROL_LIST] = true;
    }
};

TEST(CheckAcl, LastMatchingEntryDecides) {
    const struct {
        const char *list;
        const char *address;
        int expected;
    } cases[] = {
        {"-0.0.0.0/0,+10.200.0.0/16", "10.200.0.5", 1},
        {"-0.0.0.0/0,+10.200.0.0/16", "192.168.1.2", 0},
        {"+10.200.0.0/16,-10.200.0.7", "10.200.0.7", 0},
        {"+10.200.0.0/16,-10.200.0.7", "10.200.0.8", 1},
        {"+127.0.0.1", "127.0.0.1", 1},
        {"+127.0.0.1", "127.0.0.2", 0},
        {"+0.0.0.0/0", "8.8.8.8", 1},
        // Host bits in an entry do not narrow it to one address.
        {"+0.0.0.0/0,-10.200.0.5/16", "10.200.9.9", 0},
        {"+0.0.0.0/0,-10.200.0.5/16", "10.201.0.5", 1},
        {"-0.0.0.0/0,+10.200.0.5/16", "10.200.77.1", 1},
        {"-0.0.0.0/0,+10.200.0.5/0", "1.2.3.4", 1},
    };
    for (const auto &c : cases) {
        AclContext acl(c.list);
        EXPECT_EQ(c.expected, check_acl(&acl.ctx, ip(c.address))) << c.list << " " << c.address;
    }
    // With no list configured, every address is allowed.
    web_context no_list;
    EXPECT_EQ(1, check_acl(&no_list, ip("1.2.3.4")));
}

TEST(CheckAcl, SyntaxErrorsAreLoggedAndReportMinusOne) {
    const std::pair<const char *, const char *> cases[] = {
        {"x10.0.0.0", "check_acl: flag must be + or -: [x10.0.0.0]"},
        {"+10.0.0.0/40", "check_acl: bad subnet mask: 40 [+10.0.0.0/40]"},
        {"+10.0.0.300", "check_acl: bad ip address: [+10.0.0.300]"},
        {"+10.0.0", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+1.2.3.4,-300.1.1.1", "check_acl: bad ip address: [-300.1.1.1]"},
        // Anything around the address or the mask spoils the whole list.
        {"+10.0.0.1junk", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+10.0.0.0/16x,+1.2.3.4", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+10.0.0.0/", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+10.0.0.0/x", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+10.0.0.0/+8", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+10.0.0.0 /8", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"++10.0.0.1", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+ 10.0.0.1", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"-10.-1.0.0", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
    };
    for (const auto &[list, message] : cases) {
        clear_logged_messages();
        AclContext acl(list);
        EXPECT_EQ(-1, check_acl(&acl.ctx, 0)) << list;
        EXPECT_EQ(std::vector<std::string>{message}, logged_messages());
    }
}

// Each line is user:domain:md5("user:domain:password"). A user has one line per domain, and a new
// password rewrites that line in place, so alice:dom stays first after the fourth call.
TEST(PasswordsFile, AddReplaceAndRemoveLines) {
    TempDir dir;
    std::string file = dir.file("pw");
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "alice", "one"));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "bob", "two"));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "other", "alice", "three"));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "alice", "four"));
    char alice[33], bob[33], other[33];
    // web_md5 takes a null-terminated list of strings; the cast gives the terminator a pointer
    // type for the variadic call.
    web_md5(alice, "alice:dom:four", static_cast<char *>(nullptr));
    web_md5(bob, "bob:dom:two", static_cast<char *>(nullptr));
    web_md5(other, "alice:other:three", static_cast<char *>(nullptr));
    EXPECT_EQ(
        std::string("alice:dom:") + alice + "\nbob:dom:" + bob + "\nalice:other:" + other + "\n",
        dir.read("pw"));
    // An empty password removes the user's line; junk lines are dropped.
    dir.write("pw", dir.read("pw") + "no colons here\n");
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "bob", ""));
    EXPECT_EQ(std::string("alice:dom:") + alice + "\nalice:other:" + other + "\n", dir.read("pw"));
    // Returns 0 when the file's directory does not exist.
    EXPECT_EQ(0, web_modify_passwords_file((dir.path() + "/missing/pw").c_str(), "d", "u", "p"));
}

// Users of a passwords file read a missing file as "no password set yet",
// so it is replaced by a rename alone, never removed first.
TEST(PasswordsFile, IsReplacedWithoutEverBeingMissing) {
    TempDir dir;
    std::string file = dir.file("pw");
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "admin", "old"));
    // Non-blocking, so read returns -1 at once if no events were queued, and the loop below then
    // adds nothing.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_NE(-1, watch);
    // Only deletions and files moved into the directory are watched. A lone "moved to pw" event
    // shows the new contents were written elsewhere and renamed over the old file.
    ASSERT_NE(-1, inotify_add_watch(watch, dir.path().c_str(), IN_DELETE | IN_MOVED_TO));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "admin", "new"));
    std::vector<std::string> events;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof(buf));
    for (char *p = buf; n > 0 && p < buf + n;) {
        auto *event = reinterpret_cast<inotify_event *>(p);
        events.push_back(std::string(event->mask & IN_DELETE ? "delete " : "moved to ") +
                         event->name);
        // Each record is followed by a name of len bytes, padding included, so the next record
        // starts after it.
        p += sizeof(inotify_event) + event->len;
    }
    close(watch);
    EXPECT_EQ(std::vector<std::string>{"moved to pw"}, events);
    char ha1[33];
    web_md5(ha1, "admin:dom:new", static_cast<char *>(nullptr));
    EXPECT_EQ(std::string("admin:dom:") + ha1 + "\n", dir.read("pw"));
}

// A connection holding one parsed request, for authorize().
struct RequestFixture {
    // A bare connection bound to a context, holding the parsed head of a GET request whose only
    // header is the given Authorization value.
    web_connection conn;
    std::string head;
    RequestFixture(web_context *ctx, const std::string &authorization,
                   const std::string &target = "/x") {
        conn.ctx = ctx;
        conn.request_target = target;
        head = "GET " + target + " HTTP/1.1\r\nAuthorization: " + authorization + "\r\n\r";
        parse_http_request(head.data(), &conn.request_info);
    }
    // remote_user is released with free(), so it must be null or heap-allocated by the time the
    // fixture is destroyed.
    ~RequestFixture() { free(conn.request_info.remote_user); }
};

// Authenticates against a passwords file with alice in the configured domain "dom" and carol only
// in "elsewhere". ctx_ keeps its nonce table across calls, so the issued nonces and counts seen by
// one check still count in the next.
class Authorize : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_.config[AUTHENTICATION_DOMAIN] = "dom";
        ctx_.config_set[AUTHENTICATION_DOMAIN] = true;
        web_modify_passwords_file(dir_.file("pw").c_str(), "dom", "alice", "secret");
        web_modify_passwords_file(dir_.file("pw").c_str(), "elsewhere", "carol", "secret");
    }
    // Opens the file anew for each call, so every authorize call reads it from the start.
    web_auth_result check(const std::string &authorization, const std::string &target = "/x") {
        RequestFixture r(&ctx_, authorization, target);
        FILE *fp = fopen(dir_.file("pw").c_str(), "r");
        EXPECT_NE(nullptr, fp);
        web_auth_result result = authorize(&r.conn, fp);
        fclose(fp);
        return result;
    }
    // The defaults, count 00000001 and uri /x, match check's default target, so alice(nonce) is a
    // valid first use of that nonce.
    std::string alice(const std::string &nonce, const std::string &nc = "00000001",
                      const std::string &uri = "/x") {
        return digest_authorization("alice", "secret", "dom", "GET", uri, nonce, nc);
    }
    web_context ctx_;
    TempDir dir_;
};

TEST_F(Authorize, ChecksTheDigestAgainstTheFileLineOfTheDomain) {
    std::string upper = alice(issue_nonce(&ctx_.nonces));
    // 10 is the length of response=" and the digest is 32 hex digits; they are upper-cased in
    // place.
    size_t at = upper.find("response=\"") + 10;
    for (size_t i = at; i < at + 32; i++) upper[i] = static_cast<char>(toupper(upper[i]));
    const struct {
        std::string header;
        web_auth_result expected;
    } cases[] = {
        {alice(issue_nonce(&ctx_.nonces)), WEB_AUTH_GRANTED},
        {upper, WEB_AUTH_GRANTED},  // the response is compared ignoring case
        {digest_authorization("alice", "guess", "dom", "GET", "/x", issue_nonce(&ctx_.nonces)),
         WEB_AUTH_DENIED},
        {digest_authorization("carol", "secret", "elsewhere", "GET", "/x",
                              issue_nonce(&ctx_.nonces)),
         WEB_AUTH_DENIED},  // line of another domain
        {digest_authorization("nobody", "secret", "dom", "GET", "/x", issue_nonce(&ctx_.nonces)),
         WEB_AUTH_DENIED},
        {"Basic YWxpY2U6c2VjcmV0", WEB_AUTH_DENIED},
        {"Digest username=\"alice\", response=\"0123456789abcdef0123456789abcdef\"",
         WEB_AUTH_DENIED},
    };
    for (const auto &c : cases) EXPECT_EQ(c.expected, check(c.header)) << c.header;
}

TEST_F(Authorize, TheUriMustBeThisRequestTarget) {
    EXPECT_EQ(WEB_AUTH_GRANTED,
              check(alice(issue_nonce(&ctx_.nonces), "00000001", "/x?a=1"), "/x?a=1"));
    // A header made for another target, or without the query, is refused
    // even though its digest is right for the uri it names.
    EXPECT_EQ(WEB_AUTH_DENIED, check(alice(issue_nonce(&ctx_.nonces), "00000001", "/x"), "/x?a=1"));
    EXPECT_EQ(WEB_AUTH_DENIED, check(alice(issue_nonce(&ctx_.nonces), "00000001", "/y"), "/x"));
    std::string no_uri = alice(issue_nonce(&ctx_.nonces));
    // Cuts uri="/x", (10 characters) so the header carries no uri field at all.
    no_uri.erase(no_uri.find("uri=\"/x\", "), 10);
    EXPECT_EQ(WEB_AUTH_DENIED, check(no_uri));
}

TEST_F(Authorize, OnlyRecentlyIssuedNoncesWithGrowingCountsAreAccepted) {
    std::string nonce = issue_nonce(&ctx_.nonces);
    EXPECT_EQ(32u, nonce.size());
    EXPECT_NE(nonce, issue_nonce(&ctx_.nonces));
    EXPECT_EQ(WEB_AUTH_GRANTED, check(alice(nonce, "00000001")));
    // Counts must grow strictly. Reusing 1 is stale, a jump to 3 is accepted, and 2 after 3 is
    // stale again.
    EXPECT_EQ(WEB_AUTH_STALE, check(alice(nonce, "00000001")));  // the same header again
    EXPECT_EQ(WEB_AUTH_GRANTED, check(alice(nonce, "00000003")));
    EXPECT_EQ(WEB_AUTH_STALE, check(alice(nonce, "00000002")));
    // Nonces the server never issued, with the right password: stale, so that
    // a client retries with a fresh one; with the wrong password: denied.
    EXPECT_EQ(WEB_AUTH_STALE, check(alice("5")));
    EXPECT_EQ(WEB_AUTH_STALE, check(alice(std::string(32, 'a'))));
    EXPECT_EQ(WEB_AUTH_DENIED,
              check(digest_authorization("alice", "guess", "dom", "GET", "/x", "5")));
    // A count that is not hex is treated like a replayed one.
    EXPECT_EQ(WEB_AUTH_STALE, check(alice(issue_nonce(&ctx_.nonces), "zz000001")));

    // A full table gives up its oldest nonce first, also within a burst.
    std::vector<std::string> burst;
    // WEB_NONCE_SLOTS nonces fill the table; one more pushes out burst[0], the oldest, while all
    // the others still work.
    for (int i = 0; i < WEB_NONCE_SLOTS; i++) burst.push_back(issue_nonce(&ctx_.nonces));
    std::string newest = issue_nonce(&ctx_.nonces);
    EXPECT_EQ(WEB_AUTH_STALE, check(alice(burst[0])));
    for (int i = 1; i < WEB_NONCE_SLOTS; i++) {
        EXPECT_EQ(WEB_AUTH_GRANTED, check(alice(burst[static_cast<size_t>(i)]))) << i;
    }
    EXPECT_EQ(WEB_AUTH_GRANTED, check(alice(newest)));

    // An old nonce.
    ctx_.nonces.lifetime_s = 0;
    std::string old = issue_nonce(&ctx_.nonces);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(WEB_AUTH_STALE, check(alice(old)));
}

}  // namespace
