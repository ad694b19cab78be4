// The order of the dispatch: who gets the not-found page, a file, nothing,
// the status page, the close-window page or the login redirect.
#include <gtest/gtest.h>

#include "core/daemon_state.h"
#include "portal/portal_pages.h"
#include "portal_fixture.h"
#include "sessions/roam_wait.h"
#include "temp_dir.h"

namespace {

// The coarse kinds of answer the table below expects, so a case names what came back without
// quoting whole responses.
enum class Answer { not_found, file, nothing, redirect, status, close_window, json, admin_login };

// The order of the tests decides ties: the file flag wins over whatever was written, an empty
// string comes next, then the status-line prefixes, then markers in the body. Output that matches
// none of them also counts as nothing, so an unexpected page shows up as a mismatch against the
// other kinds.
Answer kind_of(const std::string& written, bool served_by_file) {
    if (served_by_file) return Answer::file;
    if (written.empty()) return Answer::nothing;
    if (starts_with(written, "HTTP/1.0 404")) return Answer::not_found;
    if (starts_with(written, "HTTP/1.0 302")) return Answer::redirect;
    // Only the admin login answers with HTTP/1.1 and this cookie, so the HTTP/1.0 302 test above
    // cannot swallow it.
    if (starts_with(written, "HTTP/1.1 302 Found\r\nSet-Cookie: for_login=yes")) {
        return Answer::admin_login;
    }
    // The status page is known by its title and the close-window page by its script; a page with
    // both counts as status.
    if (written.find("<title>Hotspot</title>") != std::string::npos) return Answer::status;
    if (written.find("window.close()") != std::string::npos) return Answer::close_window;
    if (written.find("application/json") != std::string::npos) return Answer::json;
    return Answer::nothing;
}

class DispatchTest : public PortalFixture {
  protected:
    // Builds a document root with one visible and one hidden file, and three sessions in different
    // states, which the cases below rely on.
    void SetUp() override {
        PortalFixture::SetUp();
        root.write("style.css", "body{}");
        // A name starting with a dot: the cases expect 404 for it even though it exists, with the
        // hotspot on or off.
        root.write(".spasswd", "admin:realm:0123456789abcdef0123456789abcdef\n");
        // file("") ends with the separator before the empty name; dropping that last character
        // leaves the directory itself.
        document_root = root.file("");
        document_root.pop_back();
        arp["10.200.0.11"] = "02:00:00:00:01:02";
        log_in("10.200.0.11", "02-00-00-00-01-02");
        // Logged in here, but the ARP table knows another device at the
        // address; and a session only held here (ready for a roam).
        arp["10.200.0.31"] = "02:00:00:00:01:03";
        log_in("10.200.0.31", "02-00-00-00-01-09");
        arp["10.200.0.32"] = "02:00:00:00:01:04";
        log_in("10.200.0.32", "02-00-00-00-01-04", FREE_ADDRESS);
        // This domain appears in link-login-only in the redirect test.
        set_access_point_domain("ap.hotspot.example");
    }
    TempDir root;
};

TEST_F(DispatchTest, OrderOfTests) {
    // enabled is an int because it goes straight into hotspot_enabled; the last case checks that 2
    // acts like 0. Two cases show that the admin host is recognized only with a port, and that
    // loopback gets 404 even when it names the admin host. Another shows that a file suffix
    // anywhere in the uri answers nothing. With the hotspot off, only api_get_logged on port 80 is
    // still offered.
    const struct {
        const char* name;
        int enabled;
        const char* method;
        const char* uri;
        const char* client;
        int port;
        const char* host;
        Answer answer;
    } cases[] = {
        {"loopback, even for the admin host", 1, "GET", "/", "127.0.0.1", 80, "10.200.1.1",
         Answer::not_found},
        {"admin host with port: to the admin login", 1, "GET", "/", "10.200.0.10", 80,
         "10.200.0.1:8089", Answer::admin_login},
        {"gateway without port is a portal request", 1, "GET", "/", "10.200.0.10", 80, "10.200.0.1",
         Answer::redirect},
        {"existing file", 1, "GET", "/style.css", "10.200.0.10", 80, "x", Answer::file},
        {"hidden file", 1, "GET", "/.spasswd", "10.200.0.10", 80, "x", Answer::not_found},
        {"hidden file, hotspot off", 0, "GET", "/.spasswd", "10.200.0.10", 80, "x",
         Answer::not_found},
        {"missing style sheet", 1, "GET", "/missing.css", "10.200.0.10", 80, "x", Answer::nothing},
        {"suffix anywhere in the uri", 1, "GET", "/img.png.html", "10.200.0.10", 80, "x",
         Answer::nothing},
        {"not in the ARP table", 1, "GET", "/", "10.200.0.99", 80, "x", Answer::nothing},
        {"other port", 1, "GET", "/", "10.200.0.10", 8089, "x", Answer::not_found},
        {"method other than GET and POST", 1, "PUT", "/", "10.200.0.10", 80, "x",
         Answer::not_found},
        {"captive", 1, "GET", "/", "10.200.0.10", 8081, "x", Answer::redirect},
        {"logged in: any uri", 1, "GET", "/anything", "10.200.0.11", 80, "x", Answer::status},
        {"logged in: /logout on port 80", 1, "GET", "/logout", "10.200.0.11", 80, "x",
         Answer::status},
        {"logged in: api", 1, "GET", "/api_get_logged", "10.200.0.11", 80, "x", Answer::json},
        {"logged in: no is_https", 1, "GET", "/api_is_https", "10.200.0.11", 80, "x",
         Answer::status},
        {"another device at a logged-in address", 1, "GET", "/", "10.200.0.31", 80, "x",
         Answer::redirect},
        {"another device at a logged-in address: no logout", 1, "GET", "/logout", "10.200.0.31",
         8081, "x", Answer::redirect},
        {"held here for a roam", 1, "GET", "/", "10.200.0.32", 80, "x", Answer::redirect},
        {"held here for a roam: no logout", 1, "GET", "/logout", "10.200.0.32", 8081, "x",
         Answer::redirect},
        {"not logged in: api", 1, "GET", "/api_get_config", "10.200.0.10", 80, "x", Answer::json},
        {"disabled: get_config is not offered", 0, "GET", "/api_get_config", "10.200.0.10", 80, "x",
         Answer::not_found},
        {"disabled: get_logged", 0, "GET", "/api_get_logged", "10.200.0.10", 80, "x", Answer::json},
        {"disabled: other port", 0, "GET", "/api_get_logged", "10.200.0.10", 8089, "x",
         Answer::not_found},
        {"disabled: anything else", 0, "GET", "/", "10.200.0.10", 80, "x", Answer::not_found},
        {"enabled flag neither 0 nor 1", 2, "GET", "/", "10.200.0.10", 80, "x", Answer::not_found},
    };
    // Every case runs against the same fixture state. The checks after the loop show that no case,
    // the /logout ones included, ended a session or touched client rules.
    for (const auto& c : cases) {
        daemon_state().hotspot_enabled = c.enabled;
        // The arguments are method, uri, client address, local port and request headers; the HOST
        // header is the only one set.
        const std::string written = dispatch(c.method, c.uri, c.client, c.port, {{"HOST", c.host}});
        EXPECT_EQ(c.answer, kind_of(written, served_by_file)) << c.name << "\n" << written;
    }
    // After every /logout case, all three sessions must still be in use.
    for (const char* address : {"10.200.0.11", "10.200.0.31", "10.200.0.32"}) {
        EXPECT_EQ(1, session_copy(session_find_by_ip(address))->in_use) << address;
    }
    // calls() records each add or remove sent to the client rules; an empty list means nothing was
    // granted or taken back.
    EXPECT_TRUE(calls().empty()) << "no logout took place";
}

TEST_F(DispatchTest, ConnectionOpenedBeforeTheLoginIsSentToItsSiteAgain) {
    // A browser's connection that the captive redirection took before the
    // login reaches 8081 with another site's Host: the client gets that site
    // again on a new connection, which its rules let through.
    const std::string written = dispatch("GET", "/a b/", "10.200.0.11", 8081,
                                         {{"HOST", "198.51.100.10:8080"}}, "q=1&r=%20");
    // The space in the path becomes %20, the query is appended after '?' exactly as given, and the
    // Host keeps its port.
    EXPECT_EQ(
        "HTTP/1.0 302 Moved Temporarily \r\nConnection: close\r\nLocation: "
        "http://198.51.100.10:8080/a%20b/?q=1&r=%20\r\nContent-Length: 0\r\n\r\n",
        written);
    for (const char* host :
         {"10.200.0.1", "10.200.0.1:8081", "1.0.0.0", "ap.hotspot.example", "bad host\"", ""}) {
        EXPECT_EQ(
            Answer::status,
            kind_of(dispatch("GET", "/", "10.200.0.11", 8081, {{"HOST", host}}), served_by_file))
            << host;
    }
    // On port 80 even a foreign Host gets the status page; only the captive port re-sends a client
    // to its site.
    EXPECT_EQ(Answer::status,
              kind_of(dispatch("GET", "/", "10.200.0.11", 80, {{"HOST", "198.51.100.10"}}),
                      served_by_file));
}

// A client that associated here while its session is held here for the
// roam gets its rules a moment later: a request redirected before that is
// sent to its site again, not to the login page; the same client without
// the association, or another device, gets the login page.
TEST_F(DispatchTest, AClientRoamingInIsSentToItsSiteAgain) {
    // The slot of the session held for the roam; the fixture made it with FREE_ADDRESS.
    std::optional<SlotId> held = session_find_by_ip("10.200.0.32");
    // No query was sent, so the Location is just the Host followed by the uri.
    const std::string again =
        "HTTP/1.0 302 Moved Temporarily \r\nConnection: close\r\nLocation: "
        "http://198.51.100.10/1k.bin\r\nContent-Length: 0\r\n\r\n";
    auto login_page = [](const std::string& written) {
        return written.find("\r\nLocation: http://login.hotspot.example/login?") !=
               std::string::npos;
    };
    auto request = [this](const char* host) {
        return dispatch("GET", "/1k.bin", "10.200.0.32", 8081, {{"HOST", host}});
    };
    EXPECT_TRUE(login_page(request("198.51.100.10"))) << "no association yet";
    // Marks the held session as associated here, under its accounting session id.
    roam_wait_begin(*held, session_copy(held)->accounting_session_id, 0);
    // Once the client has associated, the same request is re-sent to its site instead of the login
    // page.
    EXPECT_EQ(again, request("198.51.100.10"));
    // A request for the router itself still goes to the login page.
    EXPECT_TRUE(login_page(request("10.200.0.1"))) << "the router's own pages";
    // A different MAC at the held address is another device, and the association does not cover
    // it.
    arp["10.200.0.32"] = "02:00:00:00:01:05";
    EXPECT_TRUE(login_page(request("198.51.100.10"))) << "another device";
    // Undoes roam_wait_begin before the test ends.
    roam_wait_clear();
}

TEST_F(DispatchTest, RedirectNamesTheLoginLinksOfTheRouter) {
    // An unknown client on port 80 with a foreign Host gets the login redirect.
    std::string written = dispatch("GET", "/", "10.200.0.10", 80, {{"HOST", "198.51.100.10"}});
    EXPECT_NE(std::string::npos,
              written.find("Location: http://login.hotspot.example/login?identity="
                           "02-00-00-00-00-01&"));
    // The mac parameter uses colons, unlike the dashed identity before it.
    EXPECT_NE(std::string::npos, written.find("&mac=02:00:00:00:01:01&ip=10.200.0.10&"));
    // link-orig carries the Host header and error is empty because nothing failed yet.
    EXPECT_NE(std::string::npos, written.find("&link-orig=198.51.100.10&error=&"));
    // Above 50 MiB the scheme form; ip_based_auth names the gateway itself.
    EXPECT_NE(std::string::npos,
              written.find("&link-login-only=http://ap.hotspot.example/linkloginonly&"));
    // Settings are swapped whole: the test copies the current set, changes the copy and makes it
    // current.
    auto settings = std::make_shared<Settings>(*current_settings());
    settings->ip_based_auth = 1;
    // With both flags set, link-login-only switches to https and the gateway address 10.200.0.1.
    settings->enabled_https_redir = 1;
    settings_make_current(settings);
    written = dispatch("GET", "/", "10.200.0.10", 80, {{"HOST", "198.51.100.10"}});
    EXPECT_NE(std::string::npos,
              written.find("&link-login-only=https://10.200.0.1/linkloginonly&"));
    // At 32 MiB the scheme form is dropped, so the same settings give http again.
    daemon_state().total_memory_mib = 32;
    written = dispatch("GET", "/", "10.200.0.10", 80, {{"HOST", "198.51.100.10"}});
    EXPECT_NE(std::string::npos, written.find("&link-login-only=http://10.200.0.1/linkloginonly&"));
}

TEST_F(DispatchTest, LongHostIsCutAndTheLengthStaysTrue) {
    // Trace: the Host is 5000 characters long, and the redirect keeps exactly 255 of them in
    // link-orig.
    const std::string host(5000, 'h');
    const std::string written = dispatch("GET", "/", "10.200.0.10", 80, {{"HOST", host}});
    EXPECT_NE(std::string::npos, written.find("&link-orig=" + std::string(255, 'h') + "&error="));
    // No run of 256 can appear anywhere, so no other field carries the full Host either.
    EXPECT_EQ(std::string::npos, written.find(std::string(256, 'h')));
    // The body begins after the blank line, four bytes past the start of "\r\n\r\n".
    const size_t body_at = written.find("\r\n\r\n") + 4;
    // Content-Length must equal the bytes actually sent after the headers, which shows the length
    // was computed after the cut.
    EXPECT_NE(std::string::npos,
              written.find("Content-Length: " + std::to_string(written.size() - body_at) + "\r\n"));
}

// The device's accepts bind its MAC; an address is one device's at a time.
TEST_F(DispatchTest, WhitelistedDeviceIsAcceptedAndFollowedToNewAddresses) {
    {
        // The additions happen while the whitelist's mutex is held.
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        for (const char* mac : {"02:00:00:00:01:01", "02:00:00:00:01:02"}) {
            device_whitelist_add(mac, "");
            whitelisted_macs.push_back(mac);
        }
    }
    EXPECT_EQ(Answer::close_window, kind_of(dispatch("GET", "/"), served_by_file));
    EXPECT_EQ((std::vector<std::string>{"add 10.200.0.10 empty empty empty empty 1 "
                                        "02:00:00:00:01:01"}),
              calls());
    EXPECT_TRUE(
        fake.logged("TolvarinMeshInf: 0: WHITELISTED DEVICE WITH MAC "
                    "'02:00:00:00:01:01' AND IP '10.200.0.10' IS ACCEPTED"));

    // The same device at the same address is accepted again without a second add.
    clear_calls();
    EXPECT_EQ(Answer::close_window, kind_of(dispatch("GET", "/"), served_by_file));
    EXPECT_TRUE(calls().empty());

    // The device moves to a new address: its accept at the old one is removed before the new one
    // is added.
    arp["10.200.0.12"] = "02:00:00:00:01:01";
    EXPECT_EQ(Answer::close_window, kind_of(dispatch("GET", "/", "10.200.0.12"), served_by_file));
    EXPECT_EQ(
        (std::vector<std::string>{"remove 10.200.0.10 empty empty empty empty 1 02:00:00:00:01:01",
                                  "add 10.200.0.12 empty empty empty empty 1 02:00:00:00:01:01"}),
        calls());
    EXPECT_TRUE(
        fake.logged("TolvarinMeshInf: 0: WHITELISTED DEVICE WITH MAC "
                    "'02:00:00:00:01:01' CHANGED IP TO '10.200.0.12' AND ACCEPTED"));

    // Another whitelisted device at the address it left, then the first one
    // back there without a lease: the address's accepts become its own.
    arp["10.200.0.10"] = "02:00:00:00:01:02";
    // The second whitelisted MAC takes the address the first one left.
    EXPECT_EQ(Answer::close_window, kind_of(dispatch("GET", "/"), served_by_file));
    arp["10.200.0.10"] = "02:00:00:00:01:01";
    clear_calls();
    EXPECT_EQ(Answer::close_window, kind_of(dispatch("GET", "/"), served_by_file));
    // The first device's return removes the other MAC's accept at .10 and its own at .12, then
    // adds itself at .10.
    EXPECT_EQ(
        (std::vector<std::string>{"remove 10.200.0.10 empty empty empty empty 1 02:00:00:00:01:02",
                                  "remove 10.200.0.12 empty empty empty empty 1 02:00:00:00:01:01",
                                  "add 10.200.0.10 empty empty empty empty 1 02:00:00:00:01:01"}),
        calls());
    EXPECT_TRUE(
        fake.logged("TolvarinMeshInf: 0: WHITELISTED DEVICE WITH MAC "
                    "'02:00:00:00:01:02' LOST IP '10.200.0.10' TO '02:00:00:00:01:01'"));
}

TEST_F(DispatchTest, AnIPv6ClientIsKnownByTheIPv4AddressOfItsMac) {
    // The fake runs this command and returns these neighbours. ::a and ::b carry MACs that ARP
    // knows; ::c carries a MAC ARP does not know; ::d has no link address at all.
    fake.script_output("ip -6 neigh show",
                       "2001:db8:10:1::a dev br-lan lladdr 02:00:00:00:01:01 REACHABLE\n"
                       "2001:db8:10:1::b dev br-lan lladdr 02:00:00:00:01:02 STALE\n"
                       "2001:db8:10:1::c dev br-lan lladdr 02:00:00:00:01:0c DELAY\n"
                       "2001:db8:10:1::d dev br-lan FAILED\n");
    const std::vector<std::pair<std::string, std::string>> host{{"HOST", "198.51.100.10"}};
    EXPECT_EQ(dispatch("GET", "/", "10.200.0.10", 8081, host),
              dispatch("GET", "/", "2001:db8:10:1::a", 8081, host))
        << "the same redirect, with the client's MAC and IPv4 address";
    const std::string status = dispatch("GET", "/", "2001:db8:10:1::b");
    EXPECT_EQ(Answer::status, kind_of(status, served_by_file)) << "logged in over IPv4";

    const std::string ipv4_needed = ipv4_needed_response();
    // An unknown MAC, a missing link address and an address absent from the table all get the
    // IPv4-needed answer, both for the captive page and for a login POST.
    for (const char* client : {"2001:db8:10:1::c", "2001:db8:10:1::d", "2001:db8:10:1::e"}) {
        EXPECT_EQ(ipv4_needed, dispatch("GET", "/", client, 8081, host)) << client;
        EXPECT_EQ(ipv4_needed, dispatch("POST", "/linkloginonly", client, 80, host, "",
                                        "username=ann&password=secret"))
            << client;
    }
    const std::string loopback = dispatch("GET", "/", "::1");
    EXPECT_EQ(Answer::not_found, kind_of(loopback, served_by_file));
    // Files are served before the client is looked up, so an unknown IPv6 client still gets the
    // style sheet.
    const std::string file = dispatch("GET", "/style.css", "2001:db8:10:1::e");
    EXPECT_EQ(Answer::file, kind_of(file, served_by_file));
    EXPECT_TRUE(calls().empty());
}

TEST_F(DispatchTest, EmptyOrOverlongCredentialsAreACaptiveRequestThatSaysWhy) {
    // 100 characters, one more than the 99 allowed.
    const std::string long_value(100, 'x');
    const struct {
        std::string query;
        const char* error;
    } cases[] = {
        {"username=&password=secret", "Please enter your user name and password"},
        {"username=alice&password=", "Please enter your user name and password"},
        {"username=" + long_value + "&password=secret",
         "User name and password can have at most 99 characters each"},
        {"username=alice&password=" + long_value,
         "User name and password can have at most 99 characters each"},
    };
    for (const auto& c : cases) {
        // Each case also sends dst, and every bad form must come back as a captive redirect with
        // the reason in error.
        const std::string written = dispatch("GET", "/linkloginonly", "10.200.0.10", 80,
                                             {{"HOST", "a"}}, c.query + "&dst=http://b.example/x");
        EXPECT_EQ(Answer::redirect, kind_of(written, served_by_file)) << c.query;
        EXPECT_NE(std::string::npos, written.find("&error=" + std::string(c.error) + "&"))
            << c.query;
    }
}

}  // namespace
