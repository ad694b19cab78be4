// The portal's own texts: exact heads, lengths that match their bodies, and
// values that cannot leave the place they are put in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "portal/client_os.h"
#include "portal/portal_pages.h"
#include "portal/portal_text.h"

namespace {

// The head keeps its closing blank line, so expected heads end in \r\n\r\n.
std::string head_of(const std::string& response) {
    return response.substr(0, response.find("\r\n\r\n") + 4);
}
// The body is everything after the first blank line, even when it has blank lines of its own.
std::string body_of(const std::string& response) {
    return response.substr(response.find("\r\n\r\n") + 4);
}
// The search needs a preceding \r\n, so the status line never matches and only whole header names
// do. start skips that \r\n plus ": ", which is 4 characters, so the value starts after "Ip: ". A
// header that is missing gives "<absent>".
std::string header(const std::string& response, const std::string& name) {
    const std::string head = head_of(response);
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<absent>";
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// Where each of the texts is found in the page, in this order.
void expect_in_order(const std::string& page, std::initializer_list<const char*> texts) {
    // Each search starts one past where the previous text began, so the texts must appear in
    // order. ASSERT stops at the first miss and prints the whole page.
    size_t at = 0;
    for (const char* text : texts) {
        const size_t found = page.find(text, at);
        ASSERT_NE(std::string::npos, found) << text << " (in order)\n" << page;
        at = found + 1;
    }
}

// The value of the first attribute with this name, its references resolved.
std::string attribute(const std::string& page, const std::string& name) {
    // The leading space keeps " href=\"" from matching inside a longer name such as data-href.
    // Only the first such attribute is read, and its value ends at the next double quote.
    const std::string mark = " " + name + "=\"";
    const size_t start = page.find(mark);
    if (start == std::string::npos) return "<absent>";
    std::string value = page.substr(start + mark.size());
    value = value.substr(0, value.find('"'));
    const char* references[][2] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
    std::string plain;
    // At each position every reference is tried, and a match skips its remaining characters. One
    // pass only, so "&amp;lt;" becomes "&lt;", not "<".
    for (size_t i = 0; i < value.size(); i++) {
        bool replaced = false;
        for (const auto& [reference, character] : references) {
            if (value.compare(i, std::strlen(reference), reference) == 0) {
                plain += character;
                i += std::strlen(reference) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) plain += value[i];
    }
    return plain;
}

// Shares its user and rates with a_grant, so a page changed through one field differs only where
// that field is written.
Session a_session() {
    Session s;
    s.address = "10.200.0.10";
    s.mac = "02-00-00-00-01-01";
    s.user_name = "ann";
    s.remaining_time = 3600;
    s.download_rate = "2048kbit";
    s.upload_rate = "1024kbit";
    return s;
}

LoginGrant a_grant() {
    LoginGrant g;
    g.user_name = "ann";
    g.download_rate = "2048kbit";
    g.upload_rate = "1024kbit";
    g.remaining_time = 3600;
    return g;
}

// The MAC is written with colons and the identity with hyphens. Both reach the query and hidden
// fields unchanged.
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

// The heads are byte-exact, down to the space after each status text. The 133 and 14 lengths are
// literals, so any change to those bodies must change them too.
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
    // The 404 has no Content-Length, so only its head is exact and its body is checked by
    // fragments.
    const std::string not_found = not_found_response();
    EXPECT_EQ("HTTP/1.0 404 Not Found \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n",
              head_of(not_found));
    EXPECT_NE(std::string::npos, not_found.find("<title>Error 404 Not Found</title>"));
    EXPECT_NE(std::string::npos, not_found.find("HTTP ERROR: 404"));
    EXPECT_EQ(
        "HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nContent-Length: "
        "16\r\n\r\n{\"Success\":true}",
        json_response("{\"Success\":true}"));
    // This head has a space before its line end and no Content-Length.
    EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: application/json \r\n\r\nNot authorized",
              json_text_response("Not authorized"));
    const std::string ipv4_needed = ipv4_needed_response();
    // The length must agree with the body as built, whatever the page's text.
    EXPECT_EQ(std::to_string(body_of(ipv4_needed).size()), header(ipv4_needed, "Content-Length"));
    EXPECT_NE(std::string::npos, ipv4_needed.find("<h1>IPv4 needed</h1>"));
    EXPECT_NE(std::string::npos, ipv4_needed.find("name=\"viewport\""));
}

TEST(PortalPages, RedirectCarriesTheClientInBothForms) {
    RedirectValues plain = redirect_values();
    const std::string response = redirect_response(plain);
    // rfind from position 0 is a prefix check: the status line, Connection and Expires come first,
    // then Location.
    EXPECT_TRUE(response.rfind("HTTP/1.0 302 Moved Temporarily \r\nConnection: close\r\n"
                               "Expires: Fri, 01 Jan 1971 00:00:00 GMT\r\nLocation: ",
                               0) == 0);
    // hostname, server-name, link-login and link-logout are not set by redirect_values, so the
    // page fills them in itself. link-login-only is the default http scheme plus login_host and
    // /linkloginonly.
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
    // at carries over between searches, so the hidden fields must come in the same order as the
    // query parameters.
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

    // Only the scheme of link-login-only follows the https setting. The error text lands in the
    // Location with its space unencoded.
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
    // The host carries a quote, angle brackets, an & with a second error parameter, a # and a CR
    // LF with a header after it.
    v.link_orig = "a.example\"><script>x()</script>&error=forged#\r\nSet-Cookie: x=1";
    const std::string response = redirect_response(v);
    const std::string location = header(response, "Location");
    // The & and the CR LF are encoded, so the forged parameter never reaches the query, and
    // Set-Cookie never becomes a header.
    EXPECT_EQ(std::string::npos, location.find("&error=forged"));
    EXPECT_EQ("<absent>", header(response, "Set-Cookie"));
    EXPECT_NE(std::string::npos, location.find("link-orig=a.example%22%3E%3Cscript%3Ex%28%29"));
    const std::string body = body_of(response);
    EXPECT_EQ(std::string::npos, body.find("<script>x()"));
    // In the body the same text is entity-escaped, and Content-Length counts the escaped body.
    EXPECT_NE(std::string::npos, body.find("value=\"a.example&quot;&gt;&lt;script&gt;"));
    EXPECT_EQ(std::to_string(body.size()), header(response, "Content-Length"));
}

TEST(PortalPages, StatusPageShowsTheSession) {
    Session s;
    s.address = "10.200.0.10";
    s.mac = "02-00-00-00-01-01";
    s.user_name = "<b>ann</b>";
    // 176461 seconds is shown as days.hours:minutes:seconds, so 2.01:01:01.
    s.remaining_time = 3600 + 86400 * 2 + 61;
    s.download_rate = "2048kbit";
    s.upload_rate = "1024kbit";
    // Sizes show in whole MB, rounded down: 5<<20 gives "5 MB", and (1<<20)+5 gives "1 MB".
    s.data_quota = 5ull << 20;
    s.download_total = 3ull << 20;
    s.upload_total = (1ull << 20) + 5;
    const std::string page = status_response(s);
    EXPECT_EQ(
        "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\nIp: 10.200.0.10\r\n"
        "MAC: 02-00-00-00-01-01\r\nIs-HTTPS: 1\r\n\r\n",
        head_of(page));
    // The status head carries Ip, MAC and Is-HTTPS but no length.
    EXPECT_EQ("<absent>", header(page, "Content-Length"));
    expect_in_order(page, {"name=\"viewport\"", "<title>Hotspot</title>", "<table>",
                           "&lt;b&gt;ann&lt;/b&gt;<br>", "Time&nbsp;</td><td>2.01:01:01",
                           "Download&nbsp;</td><td>2048kbit", "Upload&nbsp;</td><td>1024kbit",
                           "Bandwidth&nbsp;</td><td>5 MB", "Downloaded&nbsp;</td><td>3 MB",
                           "Uploaded&nbsp;</td><td>1 MB", "</table>",
                           "<form method=\"post\" action=\"http://1.0.0.0/logout\">",
                           "<input type=\"submit\" value=\"LOGOUT\">", "</form>"});
    // Either flag set to 1 replaces its value with UNLIMITED.
    s.unlimited_time = 1;
    s.no_quota = 1;
    const std::string unlimited = status_response(s);
    EXPECT_NE(std::string::npos, unlimited.find("Time&nbsp;</td><td>UNLIMITED"));
    EXPECT_NE(std::string::npos, unlimited.find("Bandwidth&nbsp;</td><td>UNLIMITED"));
}

TEST(PortalPages, StatusPageLinesFitTheLineWriter) {
    // The longest user name a login keeps, every character of it escaped.
    Session s = a_session();
    // Each of the 99 quotes is escaped to &quot;, so the name alone fills 594 characters of its
    // line, all within the 1023 checked below.
    s.user_name = std::string(99, '"');
    const std::string page = status_response(s);
    size_t start = 0;
    while (start < page.size()) {
        // With no newline left, find gives npos, and min ends the last line at the end of the
        // page.
        const size_t end = std::min(page.find('\n', start), page.size());
        EXPECT_LE(end - start, 1023u) << page.substr(start, 80);
        start = end + 1;
    }
}

// 3600 seconds shows as 0.01:00:00 and 4096<<20 bytes as 4096 MB. The totals show 0 MB because a
// grant has none.
TEST(PortalPages, SuccessPageRefreshesToTheEscapedDestination) {
    LoginGrant g;
    g.user_name = "ann";
    g.download_rate = "2048kbit";
    g.upload_rate = "1024kbit";
    g.remaining_time = 3600;
    g.data_quota = 4096ull << 20;
    // The destination's & and ' must come out as &amp; and &#39; in both the refresh and the form
    // action.
    const std::string page = success_response("http://x.example/?a=1&b='2'", g);
    EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n",
              head_of(page));
    // What was granted stays hidden; the guest reads that the login worked
    // and has the button, in case the refresh is blocked.
    expect_in_order(
        page,
        {"name=\"viewport\"",
         "<META http-equiv='refresh' content='0;URL=http://x.example/?a=1&amp;b=&#39;2&#39;'>",
         "<title>hotspotd</title>", "<h1>You are logged in</h1>", "<div hidden>", "<table>",
         "Account&nbsp;</td><td>ann", "Time&nbsp;</td><td>0.01:00:00",
         "Download Limit Speed&nbsp;</td><td>2048kbit", "Upload Limit Speed&nbsp;</td><td>1024kbit",
         "Quota&nbsp;</td><td>4096 MB", "Total Downloaded&nbsp;</td><td>0 MB",
         "Total Uploaded&nbsp;</td><td>0 MB", "</table>", "</div>",
         "<form action=\"http://x.example/?a=1&amp;b=&#39;2&#39;\" method=\"get\">",
         "<input type=\"submit\" value=\"Continue...\">", "</form>"});
    // A quota of 0 shows as UNLIMITED, like a time with unlimited_time set.
    g.unlimited_time = true;
    g.data_quota = 0;
    const std::string unlimited = success_response("http://x.example/", g);
    EXPECT_NE(std::string::npos, unlimited.find("Time&nbsp;</td><td>UNLIMITED"));
    EXPECT_NE(std::string::npos, unlimited.find("Quota&nbsp;</td><td>UNLIMITED"));
}

TEST(PortalPages, LoggedOutPageLinksToTheLoginPageAsTheRedirectDoes) {
    const RedirectValues v = redirect_values();
    const std::string page = logged_out_response(v);
    const std::string body = body_of(page);
    EXPECT_EQ(
        "HTTP/1.0 200 OK \r\nContent-Type: text/html\r\nPragma: no-cache\r\n"
        "Cache-Control: no-cache, must-revalidate\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n",
        head_of(page));
    expect_in_order(body, {"name=\"viewport\"", "<title>You are logged out</title>",
                           "<h1>You are logged out</h1>", ">Log in again</a>"});
    // Once its entities are resolved, the href equals the redirect's Location: the same URL, with
    // & written as &amp; in HTML.
    EXPECT_EQ(header(redirect_response(v), "Location"), attribute(body, "href"));
    EXPECT_NE(std::string::npos, body.find("/login?identity=02-00-00-00-00-01&amp;hostname="));

    // Even a hostile host gives an href equal to login_location, with no script element and no
    // forged parameter.
    RedirectValues hostile = redirect_values();
    hostile.link_orig = "a.example\"><script>x()</script>&error=forged";
    const std::string hostile_body = body_of(logged_out_response(hostile));
    EXPECT_EQ(std::string::npos, hostile_body.find("<script")) << hostile_body;
    EXPECT_EQ(login_location(hostile), attribute(hostile_body, "href"));
    EXPECT_EQ(std::string::npos, attribute(hostile_body, "href").find("&error=forged"));
}

// Every value from a session, a login or a client where the pages write it:
// the page is the one made with a plain word instead, but for the value's
// escaped text. So no value ends its element or attribute.
TEST(PortalPages, ValuesFromClientsAndSessionsStayText) {
    using Page = std::function<std::string(const std::string&)>;
    // Each place builds a page from a_session or a_grant with one field replaced by the value
    // under test.
    const struct {
        const char* place;
        Page page;
    } places[] = {
        {"status: user name",
         [](const std::string& v) {
             Session s = a_session();
             s.user_name = v;
             return status_response(s);
         }},
        {"status: download rate",
         [](const std::string& v) {
             Session s = a_session();
             s.download_rate = v;
             return status_response(s);
         }},
        {"status: upload rate",
         [](const std::string& v) {
             Session s = a_session();
             s.upload_rate = v;
             return status_response(s);
         }},
        {"success: account",
         [](const std::string& v) {
             LoginGrant g = a_grant();
             g.user_name = v;
             return success_response("http://x.example/", g);
         }},
        {"success: download rate",
         [](const std::string& v) {
             LoginGrant g = a_grant();
             g.download_rate = v;
             return success_response("http://x.example/", g);
         }},
        {"success: upload rate",
         [](const std::string& v) {
             LoginGrant g = a_grant();
             g.upload_rate = v;
             return success_response("http://x.example/", g);
         }},
        {"success: dst, in the refresh and the form",
         [](const std::string& v) { return success_response("http://x.example/" + v, a_grant()); }},
    };
    // The last value is already escaped, so it checks that text is escaped again rather than
    // passed through.
    const char* hostile[] = {
        "<script>alert(1)</script>",
        "\"><img src=x onerror=alert(1)>",
        "' onmouseover='alert(1)",
        "';URL=javascript:alert(1)",
        "</td></tr></table><form action=http://evil.example/>",
        "&lt;already&#39;escaped&gt;",
    };
    for (const auto& place : places) {
        const std::string plain = place.page("PLAINWORD");
        for (const char* value : hostile) {
            std::string page = place.page(value);
            const std::string escaped = html_escape(value);
            // Every escaped value holds an & and no markup character, so the replacements below
            // cannot match inside PLAINWORD and the loop ends.
            ASSERT_EQ(std::string::npos, escaped.find_first_of("<>\"'")) << value;
            // Every copy of the escaped value is replaced, and the next search starts at the
            // inserted word.
            for (size_t at = page.find(escaped); at != std::string::npos;
                 at = page.find(escaped, at)) {
                page.replace(at, escaped.size(), "PLAINWORD");
            }
            // Equality means the value appears only in escaped form, and only where the plain word
            // does. A raw copy anywhere would leave a difference.
            EXPECT_EQ(plain, page) << place.place << ": " << value;
        }
    }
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
    // The & of the input becomes &amp;, and the & of the references it produces is left as it is.
    EXPECT_EQ("&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;",
              html_escape("<a href=\"x\" title='y'>&"));
    EXPECT_TRUE(is_web_url("http://a/"));
    // The scheme is matched without regard to case. Nothing after "://" counts as no URL, as does
    // any other scheme.
    EXPECT_TRUE(is_web_url("HTTPS://a/"));
    EXPECT_FALSE(is_web_url("javascript:alert(1)"));
    EXPECT_FALSE(is_web_url("http://"));
    EXPECT_FALSE(is_web_url(""));
}

}  // namespace
