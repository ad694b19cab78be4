// The portal's own texts: exact heads, lengths that match their bodies, and
// values that cannot leave the place they are put in.
#include <gtest/gtest.h>

#include <string>

#include "portal/client_os.h"
#include "portal/portal_pages.h"
#include "portal/portal_text.h"

namespace {

std::string head_of(const std::string& response) {
    return response.substr(0, response.find("\r\n\r\n") + 4);
}
std::string body_of(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
}
std::string header(const std::string& response, const std::string& name) {
    const std::string head = head_of(response);
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<absent>";
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

RedirectValues redirect_values() {
    RedirectValues v;
    v.login_url = "http://login.hotspot.example/login";
    v.identity = "02-00-00-00-00-01";
    v.interface_name = "br-lan";
    v.mac = "02:00:00:00:01:01";
    v.ip = "10.200.0.10";
    v.link_orig = "198.51.100.10";
    v.login_host = "ap.hotspot.example";
    return v;
}

TEST(PortalPages, FixedAnswersAreExact) {
    EXPECT_EQ(
        "HTTP/1.1 200 OK \r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
        "133\r\n\r\n<html><script "
        "type=\"text/javascript\">window.open('javascript:window.open(\"\", "
        "\"_self\", \"\");window.close();', '_self');</script></html>",
        close_window_response());
    EXPECT_EQ(
        "HTTP/1.1 200 OK \r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
        "14\r\n\r\nRadius Timeout",
        short_text_response("Radius Timeout"));
    const std::string not_found = not_found_response();
    EXPECT_EQ("HTTP/1.0 404 Not Found \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n",
              head_of(not_found));
    EXPECT_NE(std::string::npos, not_found.find("<title>Error 404 Not Found</title>"));
    EXPECT_NE(std::string::npos, not_found.find("HTTP ERROR: 404"));
    EXPECT_EQ(
        "HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nContent-Length: "
        "16\r\n\r\n{\"Success\":true}",
        json_response("{\"Success\":true}"));
    EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\nNot authorized",
              json_text_response("Not authorized"));
    const std::string ipv4_needed = ipv4_needed_response();
    EXPECT_EQ(std::to_string(body_of(ipv4_needed).size()), header(ipv4_needed, "Content-Length"));
    EXPECT_NE(std::string::npos, ipv4_needed.find("<h1>IPv4 needed</h1>"));
    EXPECT_NE(std::string::npos, ipv4_needed.find("name=\"viewport\""));
}

TEST(PortalPages, RedirectCarriesTheClientInBothForms) {
    RedirectValues plain = redirect_values();
    const std::string response = redirect_response(plain);
    EXPECT_TRUE(response.rfind("HTTP/1.0 302 Moved Temporarily \r\nConnection: close\r\n"
                               "Expires: Fri, 01 Jan 1971 00:00:00 GMT\r\nLocation: ",
                               0) == 0);
    EXPECT_EQ(
        "http://login.hotspot.example/login?identity=02-00-00-00-00-01&hostname=10.200.0.1"
        "&server-name=server1&interface-name=br-lan&login-by=&mac=02:00:00:00:01:01"
        "&ip=10.200.0.10&username=&link-login=radiusauth&link-orig=198.51.100.10&error="
        "&chap-id=&chap-challenge=&link-login-only=http://ap.hotspot.example/linkloginonly"
        "&link-orig-esc=&mac-esc=&link-logout=http://1.0.0.0/logoff",
        header(response, "Location"));
    EXPECT_NE(
        std::string::npos,
        head_of(response).find("Content-Type: text/html\r\nPragma: no-cache\r\n"
                               "Cache-Control: no-cache, must-revalidate\r\nContent-Length: "));
    EXPECT_EQ(std::to_string(body_of(response).size()), header(response, "Content-Length"));

    // Hidden fields in their order, with the same values as the query.
    const std::string body = body_of(response);
    size_t at = 0;
    for (const char* field :
         {"identity\" value=\"02-00-00-00-00-01", "hostname\" value=\"10.200.0.1",
          "server-name\" value=\"server1", "interface-name\" value=\"br-lan", "login-by\" value=\"",
          "mac\" value=\"02:00:00:00:01:01", "ip\" value=\"10.200.0.10", "username\" value=\"",
          "link-login\" value=\"radiusauth", "link-orig\" value=\"198.51.100.10",
          "error\" value=\"", "chap-id\" value=\"", "chap-challenge\" value=\"",
          "link-login-only\" value=\"http://ap.hotspot.example/linkloginonly",
          "link-orig-esc\" value=\"", "mac-esc\" value=\"",
          "link-logout\" value=\"http://1.0.0.0/logoff"}) {
        at = body.find(std::string("name=\"") + field + "\"", at);
        ASSERT_NE(std::string::npos, at) << field;
    }
    EXPECT_NE(std::string::npos, body.find("Redirecting... Click Continue if nothing happens<br>"));
    EXPECT_NE(std::string::npos,
              body.find("<form name=\"redirect\" action=\""
                        "http://login.hotspot.example/login\" method=\"post\">"));
    EXPECT_NE(std::string::npos, body.find("value=\"continue\""));
    EXPECT_NE(std::string::npos, body.find("document.redirect.submit();"));

    RedirectValues scheme = redirect_values();
    scheme.scheme = "https";
    scheme.error = "Unexpected error";
    const std::string with_scheme = redirect_response(scheme);
    EXPECT_NE(std::string::npos,
              header(with_scheme, "Location")
                  .find("&error=Unexpected error&chap-id=&chap-challenge=&link-login-only="
                        "https://ap.hotspot.example/linkloginonly&"));
    EXPECT_EQ(std::to_string(body_of(with_scheme).size()), header(with_scheme, "Content-Length"));
}

TEST(PortalPages, HostileHostStaysInsideItsParameterAndAttribute) {
    RedirectValues v = redirect_values();
    v.link_orig = "a.example\"><script>x()</script>&error=forged#\r\nSet-Cookie: x=1";
    const std::string response = redirect_response(v);
    const std::string location = header(response, "Location");
    EXPECT_EQ(std::string::npos, location.find("&error=forged"));
    EXPECT_EQ("<absent>", header(response, "Set-Cookie"));
    EXPECT_NE(std::string::npos, location.find("link-orig=a.example%22%3E%3Cscript%3Ex%28%29"));
    const std::string body = body_of(response);
    EXPECT_EQ(std::string::npos, body.find("<script>x()"));
    EXPECT_NE(std::string::npos, body.find("value=\"a.example&quot;&gt;&lt;script&gt;"));
    EXPECT_EQ(std::to_string(body.size()), header(response, "Content-Length"));
}

TEST(PortalPages, StatusPageShowsTheSession) {
    Session s;
    s.address = "10.200.0.10";
    s.mac = "02-00-00-00-01-01";
    s.user_name = "<b>ann</b>";
    s.remaining_time = 3600 + 86400 * 2 + 61;
    s.download_rate = "2048kbit";
    s.upload_rate = "1024kbit";
    s.data_quota = 5ull << 20;
    s.download_total = 3ull << 20;
    s.upload_total = (1ull << 20) + 5;
    const std::string page = status_response(s);
    EXPECT_EQ(
        "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\nIp: 10.200.0.10\r\n"
        "MAC: 02-00-00-00-01-01\r\nIs-HTTPS: 1\r\n\r\n",
        head_of(page));
    EXPECT_EQ("<absent>", header(page, "Content-Length"));
    for (const char* text :
         {"<title>Hotspot</title>", "&lt;b&gt;ann&lt;/b&gt;<br>", "Time&nbsp;</td><td>2.01:01:01",
          "Download&nbsp;</td><td>2048kbit", "Upload&nbsp;</td><td>1024kbit",
          "Bandwidth&nbsp;</td><td>5 MB", "Downloaded&nbsp;</td><td>3 MB",
          "Uploaded&nbsp;</td><td>1 MB", "action=\"http://1.0.0.0/logout\"", "value=\"LOGOUT\""}) {
        EXPECT_NE(std::string::npos, page.find(text)) << text;
    }
    s.unlimited_time = 1;
    s.no_quota = 1;
    const std::string unlimited = status_response(s);
    EXPECT_NE(std::string::npos, unlimited.find("Time&nbsp;</td><td>UNLIMITED"));
    EXPECT_NE(std::string::npos, unlimited.find("Bandwidth&nbsp;</td><td>UNLIMITED"));
}

TEST(PortalPages, SuccessPageRefreshesToTheEscapedDestination) {
    LoginGrant g;
    g.user_name = "ann";
    g.download_rate = "2048kbit";
    g.upload_rate = "1024kbit";
    g.remaining_time = 3600;
    g.data_quota = 4096ull << 20;
    const std::string page = success_response("http://x.example/?a=1&b='2'", g);
    EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n",
              head_of(page));
    for (const char* text :
         {"<META http-equiv='refresh' content='0;URL=http://x.example/?a=1&amp;b=&#39;2&#39;'>",
          "Account&nbsp;</td><td>ann", "Time&nbsp;</td><td>0.01:00:00",
          "Download Limit Speed&nbsp;</td><td>2048kbit",
          "Upload Limit Speed&nbsp;</td><td>1024kbit", "Quota&nbsp;</td><td>4096 MB",
          "Total Downloaded&nbsp;</td><td>0 MB", "Total Uploaded&nbsp;</td><td>0 MB",
          "method=\"get\"", "value=\"Continue...\""}) {
        EXPECT_NE(std::string::npos, page.find(text)) << text;
    }
    g.unlimited_time = true;
    g.data_quota = 0;
    const std::string unlimited = success_response("http://x.example/", g);
    EXPECT_NE(std::string::npos, unlimited.find("Time&nbsp;</td><td>UNLIMITED"));
    EXPECT_NE(std::string::npos, unlimited.find("Quota&nbsp;</td><td>UNLIMITED"));
}

TEST(PortalText, ClientOsNames) {
    const struct {
        const char* agent;
        const char* name;
    } cases[] = {
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8)", "Android"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"},
        {"Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1)", "Android"},
        {"Mozilla/5.0 (compatible; MSIE 10.0; Windows Phone 8.0)", "Windows Phone"},
        {"HTC_Touch", "Windows Phone"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"},
        {"Mozilla/5.0 (X11; Linux x86_64)", "Linux"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "Macintosh"},
        {"curl/7.88.1", "N/A"},
        {"", "N/A"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name, client_os_name(c.agent)) << c.agent;
}

TEST(PortalText, EscapesAndSchemes) {
    EXPECT_EQ("&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;",
              html_escape("<a href=\"x\" title='y'>&"));
    EXPECT_TRUE(is_web_url("http://a/"));
    EXPECT_TRUE(is_web_url("HTTPS://a/"));
    EXPECT_FALSE(is_web_url("javascript:alert(1)"));
    EXPECT_FALSE(is_web_url("http://"));
    EXPECT_FALSE(is_web_url(""));
}

}  // namespace
