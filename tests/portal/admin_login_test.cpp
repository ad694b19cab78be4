// The administrator's login and logout, the token check and the two pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "admin_fixture.h"
#include "core/maintenance.h"
#include "web/webserver.h"

namespace {

class AdminLoginTest : public AdminFixture {
  protected:
    std::string login(const std::string& user, const std::string& password,
                      const std::string& cookie = "for_login=yes") {
        return admin("POST", "/login_admin", "", cookie,
                     "username=" + user + "&password=" + password);
    }
    // The token a logged-in redirect hands out; "" for any other answer.
    static std::string token_of(const std::string& written) {
        std::smatch m;
        static const std::regex logged_in(
            "HTTP/1.1 302 Found\r\nSet-Cookie: for_login=no\r\nSet-Cookie: sessauth=([0-9a-f]{32})"
            "\r\nLocation: /admin.htm\r\n\r\n");
        return std::regex_match(written, m, logged_in) ? m[1].str() : "";
    }
    std::string hash(const std::string& user, const std::string& password) {
        char out[33];
        web_md5(out, user.c_str(), ":", ADMIN_REALM, ":", password.c_str(),
                static_cast<const char*>(nullptr));
        return out;
    }
};

TEST_F(AdminLoginTest, FirstLoginSetsTheCredentialsAndLaterOnesMustMatch) {
    const std::string first = token_of(login("boss", "p%40ss%3Aword"));
    ASSERT_FALSE(first.empty());
    EXPECT_NE(token, first);
    EXPECT_EQ("boss:" + std::string(ADMIN_REALM) + ":" + hash("boss", "p@ss:word") + "\n",
              dir.read(".spasswd"));
    EXPECT_EQ((std::vector<std::string>{"display refresh"}), effects);

    EXPECT_EQ(TO_LOGIN, login("boss", "other"));
    EXPECT_EQ(TO_LOGIN, login("other", "p%40ss%3Aword"));
    const std::string again = token_of(login("boss", "p%40ss%3Aword"));
    ASSERT_FALSE(again.empty());
    EXPECT_NE(first, again);
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_brel_ver", "sessauth=" + first));
    EXPECT_EQ(ADMIN_JSON + "1.0.22", admin("GET", "/get_brel_ver", "sessauth=" + again));
}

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
        EXPECT_EQ(c.accepted, !token_of(login("boss", "pw")).empty()) << c.name;
        EXPECT_EQ(c.file, dir.read(".spasswd")) << c.name;
    }
}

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
    EXPECT_EQ(TO_LOGIN, login("a%3Ab", "pw"));
    EXPECT_EQ(TO_LOGIN, login("a%0Ab", "pw"));
    EXPECT_FALSE(std::filesystem::exists(dir.file(".spasswd")));
}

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
        EXPECT_EQ(c.answer.empty(), served_by_file) << c.uri;
    }
}

TEST_F(AdminLoginTest, TokenCheckAndLogout) {
    maintenance_reset();
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_uptime"));
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_uptime", "sessauth="));
    EXPECT_EQ(ADMIN_JSON + "Not authorized",
              admin("GET", "/get_uptime", "sessauth=" + token.substr(0, 31)));
    EXPECT_EQ(ADMIN_JSON + "Not authorized",
              admin("GET", "/get_uptime", "sessauth=" + token + "f"));
    EXPECT_EQ(0, maintenance_admin_viewing_counter());
    get("/get_uptime");
    EXPECT_EQ(1, maintenance_admin_viewing_counter());

    EXPECT_EQ(TO_LOGIN, admin("GET", "/logout"));
    EXPECT_NE(token, admin_token());
    EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", "/get_brel_ver", "sessauth=" + token));
    EXPECT_EQ(TO_LOGIN, admin("GET", "/admin.htm", "", "sessauth=" + token));
}

TEST(AdminToken, FreshTokensAreHexAndDiffer) {
    admin_token_renew();
    const std::string first = admin_token();
    admin_token_renew();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(first, admin_token());
    EXPECT_FALSE(admin_token_matches(""));
    EXPECT_FALSE(admin_token_matches(first));
    EXPECT_TRUE(admin_token_matches(admin_token()));
}

}  // namespace
