// The administrator's login and logout, the token check and the two pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "admin_fixture.h"
#include "core/daemon_state.h"
#include "portal/admin_setup_code.h"
#include "web/webserver.h"

namespace {

// Helpers that build login requests, make and read setup codes, and pull the session token out of
// a login answer.
class AdminLoginTest : public AdminFixture {
  protected:
    std::string login(const std::string& user, const std::string& password,
                      const std::string& cookie = "for_login=yes",
                      const std::string& setup_code = "",
                      const std::string& client = "10.200.0.10") {
        // The form is sent as written, so the caller does any percent-encoding; for example,
        // "p%40ss%3Aword" reaches the check as "p@ss:word". The setup_code field is added only
        // when it is non-empty.
        return admin("POST", "/login_admin", "", cookie,
                     "username=" + user + "&password=" + password +
                         (setup_code.empty() ? "" : "&setup_code=" + setup_code),
                     client);
    }
    // A setup code file as the start-up makes it; its code.
    std::string setup_code() {
        // Prepare must not report failure; the read then returns the code, or "" if there is none.
        EXPECT_NE(SetupCode::failed, admin_setup_code_prepare(dir.file("setup.code")));
        return admin_setup_code_read(dir.file("setup.code")).value_or("");
    }
    std::string first_login() {
        const std::string written = admin("GET", "/admin_first_login");
        return written.substr(written.find("\r\n\r\n") + 4);
    }
    bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
    // The token a logged-in redirect hands out; "" for any other answer.
    static std::string token_of(const std::string& written) {
        // regex_match must match the whole answer, so an extra header, a different cookie flag or
        // another Location gives "".
        std::smatch m;
        static const std::regex logged_in(
            "HTTP/1.1 302 Found\r\nSet-Cookie: for_login=no\r\n"
            "Set-Cookie: sessauth=([0-9a-f]{32}); HttpOnly; SameSite=Strict\r\n"
            "Location: /admin.htm\r\n\r\n");
        return std::regex_match(written, m, logged_in) ? m[1].str() : "";
    }
    std::string hash(const std::string& user, const std::string& password) {
        char out[33];
        // web_md5 takes a list of C strings ended by a null pointer and writes 32 hex digits and a
        // NUL into out. Here it hashes "user:realm:password", the form stored after "user:realm:"
        // in the passwords file.
        web_md5(out, user.c_str(), ":", ADMIN_REALM, ":", password.c_str(),
                static_cast<const char*>(nullptr));
        return out;
    }
};

TEST_F(AdminLoginTest, FirstLoginSetsTheCredentialsAndLaterOnesMustMatch) {
    const std::string first =
        token_of(login("boss", "p%40ss%3Aword", "for_login=yes", setup_code()));
    ASSERT_FALSE(first.empty());
    EXPECT_NE(token, first);
    EXPECT_EQ("boss:" + std::string(ADMIN_REALM) + ":" + hash("boss", "p@ss:word") + "\n",
              dir.read(".spasswd"));
    EXPECT_EQ((std::vector<std::string>{"display refresh"}), effects);

    // A second between attempts: a client that failed has one check a second.
    fake.monotonic += 1000;
    // A wrong password and then a wrong user name are each refused with the login redirect.
    EXPECT_EQ(TO_LOGIN, login("boss", "other"));
    fake.monotonic += 1000;
    EXPECT_EQ(TO_LOGIN, login("other", "p%40ss%3Aword"));
    fake.monotonic += 1000;
    const std::string again = token_of(login("boss", "p%40ss%3Aword"));
    ASSERT_FALSE(again.empty());
    // Each successful login renews the token, so the first one is refused afterwards while the new
    // one is answered.
    EXPECT_NE(first, again);
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_brel_ver", "sessauth=" + first));
    EXPECT_EQ(ADMIN_JSON + "1.0.22", admin("GET", "/get_brel_ver", "sessauth=" + again));
}

TEST_F(AdminLoginTest, FirstLoginNeedsTheSetupCode) {
    const std::string code = setup_code();
    // The setup code is 12 characters long.
    ASSERT_EQ(12u, code.size());
    std::string one_off = code;
    // The last character is changed to one that is certain to differ: 'A' becomes 'B', and
    // anything else becomes 'A'.
    one_off.back() = one_off.back() == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        std::string presented;
    } refused[] = {
        {"no code", ""},
        {"a wrong code", "ABCDEFGHJKLM"},
        {"one character off", one_off},
        {"the code and more", code + "A"},
        {"the code cut short", code.substr(1)},
    };
    // Every refused code leaves things as they were: no passwords file, the same code on disk, and
    // first_login still reporting true.
    for (const auto& c : refused) {
        EXPECT_EQ(TO_LOGIN, login("boss", "pw", "for_login=yes", c.presented)) << c.name;
        EXPECT_FALSE(exists(".spasswd")) << c.name;
        EXPECT_EQ(code, admin_setup_code_read(dir.file("setup.code")).value_or("")) << c.name;
        EXPECT_EQ("{\"first\":true}", first_login()) << c.name;
        fake.monotonic += 60000;  // no back-off in the way of the next case
    }
    std::string lower = code;
    // The lower-case form of the code is accepted, so the code is compared without regard to case.
    for (char& ch : lower) ch = static_cast<char>(tolower(ch));
    EXPECT_FALSE(token_of(login("boss", "pw", "for_login=yes", lower)).empty());
    EXPECT_EQ("boss:" + std::string(ADMIN_REALM) + ":" + hash("boss", "pw") + "\n",
              dir.read(".spasswd"));
    EXPECT_FALSE(exists("setup.code")) << "a used code is gone";
    EXPECT_EQ("{\"first\":false}", first_login());
    // Once used, the code opens nothing: a wrong password with the old code is refused and logged
    // as used up.
    EXPECT_EQ(TO_LOGIN, login("boss", "other", "for_login=yes", code));
    EXPECT_TRUE(fake.logged_containing("setup code is used up"));
    // No log line may contain the code itself.
    for (const std::string& line : fake.logs()) EXPECT_EQ(std::string::npos, line.find(code));
}

TEST_F(AdminLoginTest, FirstLoginAnswerIsJsonAndKeepsACodeReady) {
    EXPECT_EQ(
        "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n"
        "{\"first\":true}",
        admin("GET", "/admin_first_login"));
    // Asking for the first-login state makes a code file when none exists, logs its path and never
    // logs the code.
    const std::optional<std::string> code = admin_setup_code_read(dir.file("setup.code"));
    ASSERT_TRUE(code) << "a code file that went missing is made again";
    EXPECT_TRUE(fake.logged_containing("setup code in " + dir.file("setup.code")));
    for (const std::string& line : fake.logs()) EXPECT_EQ(std::string::npos, line.find(*code));
    admin("GET", "/admin_first_login");
    // A second request keeps the code that is already there.
    EXPECT_EQ(code, admin_setup_code_read(dir.file("setup.code")));
    // Any passwords file, even an empty one, means the first login has happened.
    dir.write(".spasswd", "");
    EXPECT_EQ("{\"first\":false}", first_login());
}

TEST_F(AdminLoginTest, SetupCodeFiles) {
    const std::string path = dir.file("setup.code");
    const struct {
        const char* name;
        std::string content;
        mode_t mode;
        bool kept;
    } cases[] = {
        {"a code, root only", "ABCDEFGHJKLM\n", 0600, true},
        {"without line feed", "ABCDEFGHJK", 0600, true},
        {"readable by others", "ABCDEFGHJKLM\n", 0644, false},
        {"readable by the group", "ABCDEFGHJKLM\n", 0640, false},
        {"too short", "ABCDEFGHJ\n", 0600, false},
        {"letters that read alike", "ABCDEFGHIJ0O\n", 0600, false},
        {"lower case", "abcdefghjklm\n", 0600, false},
        {"empty", "", 0600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        dir.write("setup.code", c.content);
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        EXPECT_EQ(c.kept, admin_setup_code_read(path).has_value());
        // Prepare keeps the file exactly when read accepts it; otherwise it makes a new one.
        EXPECT_EQ(c.kept ? SetupCode::kept : SetupCode::made, admin_setup_code_prepare(path));
        struct stat status {};
        ASSERT_EQ(0, lstat(path.c_str(), &status));
        // Either way the file ends with mode 0600.
        EXPECT_EQ(0600u, status.st_mode & 0777);
        const std::string made = dir.read("setup.code");
        if (c.kept) {
            EXPECT_EQ(c.content, made);
        } else {
            // A new code has 12 characters drawn from upper-case letters and the digits 2 to 9,
            // without I, O, 0 and 1, and ends with a line feed.
            EXPECT_TRUE(std::regex_match(made, std::regex("[A-HJ-NP-Z2-9]{12}\n"))) << made;
        }
    }
    std::filesystem::remove(path);
    // A symbolic link to valid content is still refused; a missing file also gives no code.
    std::filesystem::create_symlink(dir.write("elsewhere", "ABCDEFGHJKLM\n"), path);
    EXPECT_FALSE(admin_setup_code_read(path)) << "a link";
    EXPECT_FALSE(admin_setup_code_read(dir.file("absent")));
}

// In the passwords file the hash is compared without regard to case, and malformed lines are
// skipped. The realm must match and the hash must be full length. Only the first line for a user
// counts, and an empty file accepts no one.
TEST_F(AdminLoginTest, PasswordsFileLines) {
    const std::string realm = ADMIN_REALM;
    std::string upper = hash("boss", "pw");
    for (char& c : upper) c = static_cast<char>(toupper(c));
    const struct {
        const char* name;
        std::string file;
        bool accepted;
    } cases[] = {
        {"upper-case hash", "boss:" + realm + ":" + upper + "\n", true},
        {"malformed lines skipped",
         "garbage\n::\nboss\n\nboss:" + realm + ":" + hash("boss", "pw") + "\n", true},
        {"other realm", "boss:other.example:" + hash("boss", "pw") + "\n", false},
        {"short hash", "boss:" + realm + ":" + hash("boss", "pw").substr(1) + "\n", false},
        {"first line of the user decides",
         "boss:" + realm + ":" + hash("boss", "old") + "\nboss:" + realm + ":" +
             hash("boss", "pw") + "\n",
         false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        dir.write(".spasswd", c.file);
        // One second between cases keeps each attempt clear of the back-off.
        fake.monotonic += 1000;
        EXPECT_EQ(c.accepted, !token_of(login("boss", "pw")).empty()) << c.name;
        // Every refusal is logged as a failed login, which shows that the password was checked and
        // not turned away by the wait.
        EXPECT_EQ(!c.accepted, fake.logged_containing("Failed admin login from 10.200.0.10"))
            << c.name << ": checked, not turned away";
        fake.clear();
        // A login never rewrites an existing passwords file.
        EXPECT_EQ(c.file, dir.read(".spasswd")) << c.name;
    }
}

// A login is refused when the for_login cookie is missing or says no, or when either field is
// empty, and none of these changes the token. The cookie is still found among other cookies.
TEST_F(AdminLoginTest, LoginNeedsTheForLoginCookieAndBothFields) {
    dir.write(".spasswd", "boss:" + std::string(ADMIN_REALM) + ":" + hash("boss", "pw") + "\n");
    EXPECT_EQ(TO_LOGIN, login("boss", "pw", ""));
    EXPECT_EQ(TO_LOGIN, login("boss", "pw", "for_login=no"));
    EXPECT_EQ(TO_LOGIN, login("boss", ""));
    EXPECT_EQ(TO_LOGIN, login("", "pw"));
    EXPECT_EQ(token, admin_token());
    EXPECT_FALSE(token_of(login("boss", "pw", "a=b; for_login=yes")).empty());
}

TEST_F(AdminLoginTest, NoFileAndAUserNameThatCannotStandInItIsRefused) {
    const std::string code = setup_code();
    // A ':' (%3A) or a line feed (%0A) cannot stand in a user:realm:hash line, so such a name is
    // refused even with a valid code.
    EXPECT_EQ(TO_LOGIN, login("a%3Ab", "pw", "for_login=yes", code));
    EXPECT_EQ(TO_LOGIN, login("a%0Ab", "pw", "for_login=yes", code));
    EXPECT_FALSE(exists(".spasswd"));
    EXPECT_TRUE(exists("setup.code")) << "the code stays until it makes an administrator";
}

// Counts the attempts whose password was actually checked and found wrong.
int failures_logged(const RecordingEnv& fake) {
    int n = 0;
    for (const std::string& line : fake.logs())
        n += line.find("Failed admin login") != std::string::npos;
    return n;
}

// The clock trace runs as follows. Four failures a second apart still let the fifth attempt
// succeed. After five more failures, an attempt 999 ms later is turned away unchecked, and one at
// 1000 ms is checked. After that sixth failure, an attempt at 1999 ms is turned away and one at
// 2000 ms succeeds. That makes 4 + 5 + 1 = 10 checked failures.
TEST_F(AdminLoginTest, FailedLoginsMakeTheClientWait) {
    dir.write(".spasswd", "boss:" + std::string(ADMIN_REALM) + ":" + hash("boss", "pw") + "\n");
    // A second between attempts: a client that failed has one check a second.
    for (int i = 0; i < 4; i++) {
        fake.monotonic += 1000;
        EXPECT_EQ(TO_LOGIN, login("boss", "guess"));
    }
    fake.monotonic += 1000;
    EXPECT_FALSE(token_of(login("boss", "pw")).empty()) << "four failures cost nothing";

    for (int i = 0; i < 5; i++) {
        fake.monotonic += 1000;
        EXPECT_EQ(TO_LOGIN, login("boss", "guess"));
    }
    const std::string before = admin_token();
    fake.monotonic += 999;
    EXPECT_EQ(TO_LOGIN, login("boss", "pw")) << "within the wait, unchecked";
    EXPECT_EQ(before, admin_token());
    // Copying the ARP entry gives .12 the same hardware address as .10, so the wait follows the
    // device, not the address.
    arp["10.200.0.12"] = arp["10.200.0.10"];
    EXPECT_EQ(TO_LOGIN, login("boss", "pw", "for_login=yes", "", "10.200.0.12"))
        << "another address of the same device waits too";
    EXPECT_EQ(before, admin_token());
    EXPECT_FALSE(token_of(login("boss", "pw", "for_login=yes", "", "10.200.0.11")).empty())
        << "another device does not wait";
    fake.monotonic += 1;
    EXPECT_EQ(TO_LOGIN, login("boss", "guess")) << "the sixth failure";
    fake.monotonic += 1999;
    EXPECT_EQ(TO_LOGIN, login("boss", "pw")) << "two seconds now";
    fake.monotonic += 1;
    EXPECT_FALSE(token_of(login("boss", "pw")).empty());
    EXPECT_EQ(10, failures_logged(fake)) << "the attempts within a wait were not checked";
    // A refusal answers at once; no attempt is delayed by sleeping.
    EXPECT_EQ(0u, fake.slept_ms()) << "no attempt holds its worker";
}

// A guest with 41 addresses on one interface guesses five times from each
// within a tenth of a second; the owner logs in from another device.
TEST_F(AdminLoginTest, GuessesSpreadOverAddressesGainNothing) {
    dir.write(".spasswd", "boss:" + std::string(ADMIN_REALM) + ":" + hash("boss", "pw") + "\n");
    // All 41 addresses map to one hardware address, so they count as one device.
    for (int a = 0; a < 41; a++) arp["10.200.3." + std::to_string(a)] = "02:00:00:00:03:01";
    int answered = 0;
    for (int round = 0; round < 5; round++) {
        for (int a = 0; a < 41; a++) {
            // The clock moves 1 ms on every second address: 21 ms a round and 105 ms over the five
            // rounds.
            if (a % 2 == 0) fake.monotonic += 1;
            answered += login("boss", "guess" + std::to_string(round), "for_login=yes", "",
                              "10.200.3." + std::to_string(a)) == TO_LOGIN;
        }
    }
    EXPECT_EQ(5 * 41, answered);
    // Of the 205 guesses, between one and three were checked.
    EXPECT_LE(failures_logged(fake), 3) << "checked: the LAN's burst at most";
    EXPECT_GE(failures_logged(fake), 1);
    // A different device is checked at once, whatever the other device did.
    EXPECT_FALSE(token_of(login("boss", "pw", "for_login=yes", "", "10.200.0.11")).empty())
        << "the owner's first attempt is checked at once";
    EXPECT_EQ(0u, fake.slept_ms());
}

// Every call that uses or hands out the session refuses a request that a
// page of another site made, whatever it carries; the admin page's own
// requests pass, and so do requests without Origin.
TEST_F(AdminLoginTest, PagesOfOtherSitesGetNoSessionCall) {
    dir.write(".spasswd", "boss:" + std::string(ADMIN_REALM) + ":" + hash("boss", "pw") + "\n");
    const std::string cookie = "for_login=yes; sessauth=" + token;
    const std::string form = "username=boss&password=pw";
    // The Origin is compared as a whole. Besides foreign hosts and "null", the right host with
    // another scheme or port is refused, as are the admin host with an explicit :80 and a longer
    // host name that begins with the accepted origin.
    for (const char* origin :
         {"http://attacker.example", "null", "http://10.200.0.1", "https://10.200.0.1:8089",
          "http://10.200.1.1:80", "http://10.200.0.1:8089.attacker.example"}) {
        SCOPED_TRACE(origin);
        const Headers from = {{"ORIGIN", origin}, {"COOKIE", cookie}};
        EXPECT_EQ(ADMIN_JSON + "Not authorized",
                  admin_with(from, "GET", "/get_brel_ver", "sessauth=" + token));
        EXPECT_EQ(ADMIN_JSON + "Not authorized",
                  admin_with(from, "GET", "/stop_hs", "sessauth=" + token));
        EXPECT_EQ(ADMIN_JSON + "Not authorized", admin_with(from, "GET", "/admin_token"));
        EXPECT_EQ(TO_LOGIN, admin_with(from, "POST", "/login_admin", "", form));
        EXPECT_EQ(TO_LOGIN, admin_with(from, "GET", "/logout", "sessauth=" + token));
        // None of these requests ended or renewed the token.
        EXPECT_EQ(token, admin_token());
    }
    // No hook ran, so /stop_hs did not stop the hotspot.
    EXPECT_TRUE(effects.empty());
    EXPECT_FALSE(fake.logged_containing("admin login")) << "no login was checked";

    // These two origins are accepted: the login page's own origin and the admin host without a
    // port.
    for (const char* origin : {"http://10.200.0.1:8089", "http://10.200.1.1"}) {
        SCOPED_TRACE(origin);
        const Headers from = {{"ORIGIN", origin}, {"COOKIE", cookie}};
        EXPECT_EQ(ADMIN_JSON + "1.0.22",
                  admin_with(from, "GET", "/get_brel_ver", "sessauth=" + token));
        EXPECT_EQ(ADMIN_JSON + token, admin_with(from, "GET", "/admin_token"));
    }
    // A login from the page's own origin succeeds without any session cookie.
    const Headers own = {{"ORIGIN", "http://10.200.0.1:8089"}, {"COOKIE", "for_login=yes"}};
    EXPECT_FALSE(token_of(admin_with(own, "POST", "/login_admin", "", form)).empty());
}

// The page's script cannot read the HttpOnly cookie; the router hands the
// token to a request that carries the cookie.
TEST_F(AdminLoginTest, TheAdminPageGetsTheTokenForItsCookie) {
    // The cookie must carry the exact token under the name sessauth. for_login=no beside it does
    // no harm, but a longer token or a name that only ends in sessauth is refused.
    const struct {
        std::string cookie;
        std::string answer;
    } cases[] = {
        {"for_login=no; sessauth=" + token, ADMIN_JSON + token},
        {"sessauth=" + token, ADMIN_JSON + token},
        {"", ADMIN_JSON + "Not authorized"},
        {"sessauth=" + token + "0", ADMIN_JSON + "Not authorized"},
        {"xsessauth=" + token, ADMIN_JSON + "Not authorized"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, admin("GET", "/admin_token", "", c.cookie)) << c.cookie;
    }
    // /admin_token looks only at the cookie, so the token in the query is ignored.
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/admin_token", "sessauth=" + token))
        << "the cookie, not the query";
    admin_token_end();
    // Once the token has ended, an empty sessauth cookie does not match the empty token.
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/admin_token", "", "sessauth="));
}

// The setting is in seconds: 60 gives 60000 ms and 3 gives 3000 ms, while 0 and negative values
// fall back to 1800000 ms.
TEST_F(AdminLoginTest, TokenEndsAfterItsIdleTime) {
    const struct {
        int setting;
        std::int64_t idle_ms;
    } cases[] = {{0, 1800000}, {-5, 1800000}, {60, 60000}, {3, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // A changed copy of the current settings is made current before the token is renewed, so
        // the new idle time applies to that token.
        auto settings = std::make_shared<Settings>(*current_settings());
        settings->admin_idle_timeout = c.setting;
        settings_make_current(settings);
        admin_token_renew();
        token = admin_token();
        // The token is still accepted exactly idle_ms after the last use. Each use starts the time
        // again, and idle_ms + 1 ms without use ends it, which empties admin_token.
        fake.monotonic += c.idle_ms;
        EXPECT_EQ("1.0.22", get("/get_brel_ver")) << "idle exactly as long as allowed";
        fake.monotonic += c.idle_ms;
        EXPECT_EQ(
            "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\n\r\n<html>\r\nadmin\r\n</html>\r\n",
            admin("GET", "/admin.htm", "", "sessauth=" + token))
            << "each use starts the idle time again";
        fake.monotonic += c.idle_ms + 1;
        EXPECT_EQ(ADMIN_JSON + "Not authorized",
                  admin("GET", "/get_brel_ver", "sessauth=" + token));
        EXPECT_EQ("", admin_token());
        // With the token ended, the admin page redirects to login.
        EXPECT_EQ(TO_LOGIN, admin("GET", "/admin.htm", "", "sessauth=" + token));
    }
}

// The login page needs nothing. /admin.htm needs the exact token and no for_login=yes beside it.
// Other paths, and a POST to a data call, redirect to login, while a PUT of /admin.htm is served
// like a GET. The logo and favicon give no answer here because the file server handles them.
TEST_F(AdminLoginTest, PageAccess) {
    const std::string login_page =
        "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\n\r\n"
        "<html>\r\nlogin\r\n</html>\r\n";
    const std::string admin_page =
        "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\n\r\n"
        "<html>\r\nadmin\r\n</html>\r\n";
    const struct {
        const char* method;
        const char* uri;
        std::string cookie;
        std::string answer;
    } cases[] = {
        {"GET", "/login.htm", "", login_page},
        {"GET", "/login.htm", "for_login=yes", login_page},
        {"GET", "/admin.htm", "for_login=no; sessauth=" + token, admin_page},
        {"GET", "/admin.htm", "sessauth=" + token, admin_page},
        {"GET", "/admin.htm", "for_login=yes; sessauth=" + token, TO_LOGIN},
        {"GET", "/admin.htm", "sessauth=" + token + "0", TO_LOGIN},
        {"GET", "/admin.htm", "sessauth=" + token.substr(1), TO_LOGIN},
        {"GET", "/admin.htm", "xsessauth=" + token, TO_LOGIN},
        {"GET", "/admin.htm", "", TO_LOGIN},
        {"GET", "/other", "sessauth=" + token, TO_LOGIN},
        {"POST", "/get_uptime", "sessauth=" + token, TO_LOGIN},
        {"PUT", "/admin.htm", "sessauth=" + token, admin_page},
        {"GET", "/logo-t1.png", "", ""},
        {"GET", "/favicon.ico", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, admin(c.method, c.uri, "", c.cookie))
            << c.method << " " << c.uri << " " << c.cookie;
        // served_by_file is set exactly for the cases whose expected answer is empty.
        EXPECT_EQ(c.answer.empty(), served_by_file) << c.uri;
    }
}

TEST_F(AdminLoginTest, TokenCheckAndLogout) {
    // The viewing counter starts at 0, and refused token checks leave it there; one accepted call
    // raises it to 1.
    admin_viewing_end();
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_uptime"));
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_uptime", "sessauth="));
    EXPECT_EQ(ADMIN_JSON + "Not authorized",
              admin("GET", "/get_uptime", "sessauth=" + token.substr(0, 31)));
    EXPECT_EQ(ADMIN_JSON + "Not authorized",
              admin("GET", "/get_uptime", "sessauth=" + token + "f"));
    EXPECT_EQ(0, admin_viewing_counter());
    get("/get_uptime");
    EXPECT_EQ(1, admin_viewing_counter());

    // A logout without the matching token still redirects but leaves the session as it was.
    for (const std::string& query :
         {std::string(), std::string("sessauth="), "sessauth=" + token + "0"}) {
        EXPECT_EQ(TO_LOGIN, admin("GET", "/logout", query)) << query;
        EXPECT_EQ(token, admin_token()) << "a logout without the token ends nothing: " << query;
    }
    // A logout with the token empties it, after which both data calls and the admin page refuse
    // it.
    EXPECT_EQ(TO_LOGIN, admin("GET", "/logout", "sessauth=" + token));
    EXPECT_EQ("", admin_token());
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_brel_ver", "sessauth=" + token));
    EXPECT_EQ(TO_LOGIN, admin("GET", "/admin.htm", "", "sessauth=" + token));
}

TEST_F(AdminLoginTest, NoTokenMatchesNothing) {
    // With no token, neither an empty nor an absent sessauth value is accepted by a data call, the
    // admin page or logout.
    admin_token_end();
    const struct {
        const char* query;
        const char* cookie;
    } cases[] = {{"sessauth=", ""}, {"", ""}, {"sessauth", ""}, {"", "sessauth="}};
    for (const auto& c : cases) {
        EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_brel_ver", c.query, c.cookie))
            << c.query << " " << c.cookie;
        EXPECT_EQ(TO_LOGIN, admin("GET", "/admin.htm", c.query, c.cookie));
        EXPECT_EQ(TO_LOGIN, admin("GET", "/logout", c.query, c.cookie));
    }
}

// Each renewal gives 32 lower-case hex digits that differ from the last. Only the current token
// matches, never "", and after the token ends nothing matches.
TEST(AdminToken, FreshTokensAreHexAndDiffer) {
    admin_token_renew();
    const std::string first = admin_token();
    admin_token_renew();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(first, admin_token());
    EXPECT_FALSE(admin_token_matches(""));
    EXPECT_FALSE(admin_token_matches(first));
    const std::string second = admin_token();
    EXPECT_TRUE(admin_token_matches(second));
    admin_token_end();
    EXPECT_EQ("", admin_token());
    EXPECT_FALSE(admin_token_matches(""));
    EXPECT_FALSE(admin_token_matches(second));
}

}  // namespace
