// Address filter, passwords files and digest checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "web_fixture.h"

namespace {

uint32_t ip(const char *text) {
    in_addr addr;
    inet_pton(AF_INET, text, &addr);
    return ntohl(addr.s_addr);
}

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
    };
    for (const auto &c : cases) {
        AclContext acl(c.list);
        EXPECT_EQ(c.expected, check_acl(&acl.ctx, ip(c.address))) << c.list << " " << c.address;
    }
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
    };
    for (const auto &[list, message] : cases) {
        clear_logged_messages();
        AclContext acl(list);
        EXPECT_EQ(-1, check_acl(&acl.ctx, 0)) << list;
        EXPECT_EQ(std::vector<std::string>{message}, logged_messages());
    }
}

TEST(PasswordsFile, AddReplaceAndRemoveLines) {
    TempDir dir;
    std::string file = dir.file("pw");
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "alice", "one"));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "bob", "two"));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "other", "alice", "three"));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "alice", "four"));
    char alice[33], bob[33], other[33];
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
    EXPECT_EQ(0, web_modify_passwords_file((dir.path() + "/missing/pw").c_str(), "d", "u", "p"));
}

// Users of a passwords file read a missing file as "no password set yet",
// so it is replaced by a rename alone, never removed first.
TEST(PasswordsFile, IsReplacedWithoutEverBeingMissing) {
    TempDir dir;
    std::string file = dir.file("pw");
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "admin", "old"));
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_NE(-1, watch);
    ASSERT_NE(-1, inotify_add_watch(watch, dir.path().c_str(), IN_DELETE | IN_MOVED_TO));
    ASSERT_EQ(1, web_modify_passwords_file(file.c_str(), "dom", "admin", "new"));
    std::vector<std::string> events;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof(buf));
    for (char *p = buf; n > 0 && p < buf + n;) {
        auto *event = reinterpret_cast<inotify_event *>(p);
        events.push_back(std::string(event->mask & IN_DELETE ? "delete " : "moved to ") +
                         event->name);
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
    web_context ctx;
    web_connection conn;
    std::string head;
    explicit RequestFixture(const std::string &authorization) {
        ctx.config[AUTHENTICATION_DOMAIN] = "dom";
        ctx.config_set[AUTHENTICATION_DOMAIN] = true;
        conn.ctx = &ctx;
        head = "GET /x HTTP/1.1\r\nAuthorization: " + authorization + "\r\n\r";
        parse_http_request(head.data(), &conn.request_info);
    }
    ~RequestFixture() { free(conn.request_info.remote_user); }
};

std::string digest_header(const char *user, const char *ha1, bool upper_case = false) {
    char ha2[33], response[33];
    web_md5(ha2, "GET:/x", static_cast<char *>(nullptr));
    web_md5(response, ha1, ":5:00000001:abc:auth:", ha2, static_cast<char *>(nullptr));
    if (upper_case) {
        for (char &c : response) c = static_cast<char>(toupper(c));
    }
    return std::string("Digest username=\"") + user +
           "\", realm=\"dom\", nonce=\"5\", uri=\"/x\", qop=auth, nc=00000001, cnonce=\"abc\", "
           "response=\"" +
           response + "\"";
}

TEST(Authorize, ChecksTheDigestAgainstTheFileLineOfTheDomain) {
    TempDir dir;
    web_modify_passwords_file(dir.file("pw").c_str(), "dom", "alice", "secret");
    web_modify_passwords_file(dir.file("pw").c_str(), "elsewhere", "carol", "secret");
    char alice[33], carol[33], wrong[33];
    web_md5(alice, "alice:dom:secret", static_cast<char *>(nullptr));
    web_md5(carol, "carol:elsewhere:secret", static_cast<char *>(nullptr));
    web_md5(wrong, "alice:dom:guess", static_cast<char *>(nullptr));
    const struct {
        std::string header;
        int expected;
    } cases[] = {
        {digest_header("alice", alice), 1},
        {digest_header("alice", alice, true), 1},  // the response is compared ignoring case
        {digest_header("alice", wrong), 0},
        {digest_header("carol", carol), 0},  // line of another domain
        {digest_header("nobody", alice), 0},
        {"Basic YWxpY2U6c2VjcmV0", 0},
        {"Digest username=\"alice\", response=\"0123456789abcdef0123456789abcdef\"", 0},
    };
    for (const auto &c : cases) {
        RequestFixture r(c.header);
        FILE *fp = fopen(dir.file("pw").c_str(), "r");
        ASSERT_NE(nullptr, fp);
        EXPECT_EQ(c.expected, authorize(&r.conn, fp)) << c.header;
        fclose(fp);
    }
}

TEST(WebGetMac, LooksTheAddressUpInTheArpTable) {
    TempDir dir;
    dir.write("arp",
              "IP address       HW type     Flags       HW address            Mask     Device\n"
              "10.200.0.5       0x1         0x2         aa:bb:cc:dd:ee:01     *        br-lan\n"
              "10.200.0.50      0x1         0x2         AA:BB:CC:DD:EE:02     *        br-lan\n");
    char *mac = web_get_mac_from(dir.file("arp").c_str(), "10.200.0.50");
    ASSERT_NE(nullptr, mac);
    EXPECT_STREQ("AA:BB:CC:DD:EE:02", mac);
    free(mac);
    EXPECT_EQ(nullptr, web_get_mac_from(dir.file("arp").c_str(), "10.200.0.6"));
    EXPECT_EQ(nullptr, web_get_mac_from(dir.file("none").c_str(), "10.200.0.5"));
}

}  // namespace
