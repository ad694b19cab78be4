// Logins through the portal against a real FreeRADIUS on loopback: the
// daemon's RADIUS client with the portal's handlers and its receive loop,
// the session, the calls into the client rules, the accounting the server
// records, the logout, and radclient's Disconnect-Requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "core/clock_seconds.h"
#include "freeradius_server.h"
#include "portal/captive.h"
#include "portal/login.h"
#include "portal/logout.h"
#include "portal/pending_replies.h"
#include "portal/portal_pages.h"
#include "portal/radius_replies.h"
#include "portal_fixture.h"
#include "radius/daemon_client.h"
#include "udp_peer.h"

namespace {

// The shared secret of the server, the daemon's RADIUS client and radclient.
constexpr const char* SECRET = "portal-secret-7";
// The error text that follows an Access-Reject in the redirect's error parameter.
constexpr const char* WRONG = "Wrong username or password, or expired account, or quota";

// Created once for the whole suite and shared by every test; each SetUp checks its error first.
FreeRadiusServer* server = nullptr;

// alice has WISPr rates and a rate-limit text, so the test can show which one wins. One gigaword
// gives a quota of 2^32 bytes, shown as 4096 MB. long's timeout exceeds INT32_MAX, and endless
// sets all 32 bits.
std::string users_file() {
    return "alice Cleartext-Password := \"letmein\"\n"
           "\tSession-Timeout = 3600,\n"
           "\tWISPr-Bandwidth-Max-Up = 1048576,\n"
           "\tWISPr-Bandwidth-Max-Down = 2097152,\n"
           "\tMikrotik-Rate-Limit = \"9M/9M\",\n"
           "\tMikrotik-Total-Limit-Gigawords = 1,\n"
           "\tAcct-Interim-Interval = 300\n\n"
           "rated Cleartext-Password := \"pw\"\n"
           "\tMikrotik-Rate-Limit = \"1M/2M\"\n\n"
           "bursting Cleartext-Password := \"pw\"\n"
           "\tMikrotik-Rate-Limit = \"1M/2M 4M/8M 1M/2M 10/10\"\n\n"
           "long Cleartext-Password := \"pw\"\n"
           "\tSession-Timeout = 3000000000\n\n"
           "endless Cleartext-Password := \"pw\"\n"
           "\tSession-Timeout = 4294967295\n\n";
}

std::string form(const std::string& user, const std::string& password) {
    return "username=" + user + "&password=" + password + "&dst=http%3A%2F%2F198.51.100.10%2F";
}

class PortalLogin : public PortalFixture {
  protected:
    static void SetUpTestSuite() {
        server = new FreeRadiusServer(SECRET, users_file());
        // If the server did not start, the daemon client is never created, and each test fails in
        // SetUp with the server's error instead.
        if (!server->error().empty()) return;
        // Port 0 lets the system choose the port; radclient_disconnect looks it up with
        // radius_bound_port.
        ASSERT_EQ(0, radius_daemon_create(inet_addr("127.0.0.1"), 0));
        radius_client* client = radius_daemon_client();
        radius_daemon_set_servers("127.0.0.1", "", server->auth_port(), server->acct_port(),
                                  SECRET);
        // Connects the portal's reply handlers to the client, so the receive loop can complete
        // logins, accounting and Disconnect-Requests.
        portal_radius_handlers_register(client);
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        // This check comes before the fixture's SetUp, so nothing is set up when the server is
        // missing.
        ASSERT_TRUE(server->error().empty()) << server->error();
        PortalFixture::SetUp();
        // Clears the rejections earlier tests recorded, so no client starts out waiting.
        portal_rejected_logins().clear();
        DaemonState& state = daemon_state();
        // The identities and address the daemon sends in its RADIUS requests.
        state.nas_mac_id_radius = state.nas_mac_id;
        state.nas_address.s_addr = inet_addr("10.200.0.1");
        // Refreshes the clock so clock_seconds() matches the session's last_interim, set during
        // the login.
        clock_seconds_refresh();
        // Within the test's environment, which the receive thread uses too.
        receiver = std::thread([this] { radius_receive_loop(radius_daemon_client(), &stop); });
    }
    void TearDown() override {
        // The loop ends once it sees stop. It is joined before the fixture is torn down, so it no
        // longer runs during that teardown.
        stop = true;
        if (receiver.joinable()) receiver.join();
        PortalFixture::TearDown();
    }

    std::atomic<bool> stop{false};
    std::thread receiver;

    // The user agent contains Android, which becomes the session's device_type.
    std::string post_login(const std::string& body, const std::string& client = "10.200.0.10") {
        return dispatch("POST", "/linkloginonly", client, 80,
                        {{"HOST", "ap.hotspot.example"}, {"USER-AGENT", "Linux; Android 14"}}, "",
                        body);
    }

    // The records of one address with this status, waiting for the server to write them.
    std::vector<std::map<std::string, std::string>> accounting(const std::string& address,
                                                               const std::string& status) {
        // The server writes its detail file on its own schedule. This polls up to 100 times, 20 ms
        // apart (about two seconds), and returns the matches from the first read that has any, or
        // an empty list.
        std::vector<std::map<std::string, std::string>> found;
        for (int tries = 0; tries < 100 && found.empty(); tries++) {
            if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (const auto& record : detail_records(server->detail())) {
                auto ip = record.find("Framed-IP-Address");
                auto type = record.find("Acct-Status-Type");
                if (ip != record.end() && ip->second == address && type != record.end() &&
                    type->second == status) {
                    found.push_back(record);
                }
            }
        }
        return found;
    }

    std::string radclient_disconnect(const std::string& address) {
        // radclient is given one retry with a three-second timeout. -x prints the reply's name,
        // which the tests search for, and stderr is merged into the output. If popen fails, the
        // output is empty.
        const std::string command = "echo 'Framed-IP-Address = " + address +
                                    "' | radclient -x -r 1 -t 3 127.0.0.1:" +
                                    std::to_string(radius_bound_port(*radius_daemon_client())) +
                                    " disconnect " + SECRET + " 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
            pclose(pipe);
        }
        return output;
    }
};

TEST_F(PortalLogin, AcceptGivesSessionRulesAndAccountingAndLogoutTakesThemBack) {
    size_t sent_before_rules = 0;
    // Records how many bytes the connection had flushed when the rules call came; the observer
    // runs on the login's thread.
    set_client_rules_observer([&](const ClientRulesCall& call) {
        sent_before_rules = connection.flushed;
        std::lock_guard<std::mutex> lock(rule_calls_mutex);
        rule_calls.push_back(describe(call));
    });
    const std::string page = post_login(form("alice", "letmein"));
    EXPECT_TRUE(starts_with(page, "HTTP/1.0 200 OK \r\n")) << page;
    // Equal sizes mean the whole page had been flushed before the rules were added.
    EXPECT_EQ(page.size(), sent_before_rules) << "the success page leaves before the rules";
    EXPECT_NE(std::string::npos,
              page.find("<META http-equiv='refresh' content='0;URL=http://198.51.100.10/'>"));
    // One gigaword is 2^32 bytes, and 4294967296 / 1048576 = 4096 MB.
    EXPECT_NE(std::string::npos, page.find("Quota&nbsp;</td><td>4096 MB"));
    // The WISPr rates win over the rate-limit text.
    EXPECT_EQ((std::vector<std::string>{"add 10.200.0.10 2048kbit 1024kbit 0x12 0x4270 0"}),
              calls());

    std::optional<Session> session = session_copy(session_find_by_ip("10.200.0.10"));
    ASSERT_TRUE(session);
    EXPECT_EQ(1, session->in_use);
    EXPECT_EQ("alice", session->user_name.value_or(""));
    EXPECT_EQ("02-00-00-00-01-01", session->mac);
    EXPECT_EQ(3600, session->remaining_time);
    EXPECT_EQ(1ull << 32, session->data_quota);
    EXPECT_EQ(300, session->interim_interval);
    EXPECT_EQ(clock_seconds(), session->last_interim);
    EXPECT_EQ("Android", session->device_type.value_or(""));

    // Waits for the Start written by the server; its Acct-Session-Id must match the session's.
    const auto starts = accounting("10.200.0.10", "Start");
    ASSERT_EQ(1u, starts.size()) << server->detail();
    EXPECT_EQ("alice", starts[0].at("User-Name"));
    EXPECT_EQ(session->accounting_session_id.value_or(""), starts[0].at("Acct-Session-Id"));
    EXPECT_EQ("02-00-00-00-01-01", starts[0].at("Calling-Station-Id"));
    EXPECT_EQ("3600", starts[0].at("Acct-Session-Time"));

    EXPECT_NE(std::string::npos, dispatch("GET", "/api_get_logged").find("\"IsLogged\": true"));

    clear_calls();
    // Logging out through the captive port, with a Host the dispatch does not re-send.
    const std::string logout =
        dispatch("GET", "/logout", "10.200.0.10", 8081, {{"HOST", "1.0.0.0"}});
    EXPECT_TRUE(starts_with(logout, "HTTP/1.0 200 OK \r\n")) << logout;
    EXPECT_NE(std::string::npos, logout.find("<h1>You are logged out</h1>"));
    // The remove repeats the add's fields exactly, so the same rules are taken back.
    const std::string remove = "remove 10.200.0.10 2048kbit 1024kbit 0x12 0x4270 0";
    EXPECT_EQ(std::vector<std::string>{remove}, calls());
    EXPECT_EQ(0, session_copy(session_find_by_ip("10.200.0.10"))->in_use);
    const auto stops = accounting("10.200.0.10", "Stop");
    ASSERT_EQ(1u, stops.size()) << server->detail();
    EXPECT_EQ("User-Request", stops[0].at("Acct-Terminate-Cause"));

    // "Log in again" leads where the redirect now sends the captive client.
    const std::string redirect =
        dispatch("GET", "/logout", "10.200.0.10", 8081, {{"HOST", "1.0.0.0"}});
    const size_t location = redirect.find("\r\nLocation: ");
    ASSERT_TRUE(starts_with(redirect, "HTTP/1.0 302 ")) << redirect;
    ASSERT_NE(std::string::npos, location) << redirect;
    // Skips "\r\nLocation: ", which is 12 characters long.
    std::string login_url = redirect.substr(location + 12);
    login_url = login_url.substr(0, login_url.find("\r\n"));
    std::string href;
    // The page writes the URL as an HTML attribute, so each '&' becomes "&amp;" before comparing.
    for (size_t at = 0; at < login_url.size(); at++) {
        href += login_url[at] == '&' ? std::string("&amp;") : std::string(1, login_url[at]);
    }
    EXPECT_NE(std::string::npos,
              logout.find("<a class=\"button\" href=\"" + href + "\">Log in again</a>"))
        << logout;
}

TEST_F(PortalLogin, LogoutOfAClientGoneFromTheArpTableAnswersNothing) {
    // Logs in through the fixture, with no RADIUS round trip.
    const std::optional<SlotId> slot = log_in("10.200.0.10");
    ASSERT_TRUE(slot);
    arp.clear();
    CapturedConnection gone;
    PortalRequest request;
    request.client_ip = "10.200.0.10";
    request.connection = &gone;
    // portal_logout is called directly. The client is gone from ARP, so nothing is written, but
    // the session still ends.
    portal_logout(request, *slot);
    EXPECT_EQ("", gone.written);
    EXPECT_EQ(0, session_copy(slot)->in_use);
}

TEST_F(PortalLogin, RejectRedirectsWithTheErrorText) {
    const std::string page = post_login(form("alice", "not-it"));
    EXPECT_TRUE(starts_with(page, "HTTP/1.0 302 ")) << page;
    EXPECT_NE(std::string::npos, page.find("&error=" + std::string(WRONG) + "&"));
    // The next attempt still leads to the page the guest asked for first.
    EXPECT_NE(std::string::npos, page.find("&link-orig=198.51.100.10&")) << page;
    EXPECT_TRUE(fake.logged_containing("Guest login of 'alice' from 02:00:00:00:01:01: rejected"));
    // The log names the user and MAC; its last line must never contain the password.
    EXPECT_EQ(std::string::npos, fake.logs().back().find("not-it"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(0, session_copy(session_find_by_ip("10.200.0.10"))->in_use);
}

TEST_F(PortalLogin, AccountingStartThatCannotBeMadeAnswersRadiusError) {
    radius_client* client = radius_daemon_client();
    // Random bytes for the Access-Request alone: the Accounting-Request
    // after the Accept finds none.
    std::FILE* sixteen_bytes = std::tmpfile();
    ASSERT_NE(nullptr, sixteen_bytes);
    std::fputs("0123456789abcdef", sixteen_bytes);
    std::rewind(sixteen_bytes);
    client->urandom.reset(sixteen_bytes);
    const std::string page = post_login(form("alice", "letmein"));
    // The real source is put back as soon as the login returns, so the rest of the suite gets
    // random bytes again.
    client->urandom.reset(std::fopen("/dev/urandom", "rbe"));
    // With no Start sent, the login fails as a whole: no rules and no session.
    EXPECT_EQ(short_text_response("Radius Error"), page);
    EXPECT_TRUE(fake.logged_containing("radius_default_pack() failed"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(0, session_copy(session_find_by_ip("10.200.0.10"))->in_use);
}

TEST_F(PortalLogin, GrantedTimeFollowsTheSessionTimeout) {
    const struct {
        const char* user;
        const char* address;
        int32_t remaining;
        int unlimited;
        // Trace: 3600 seconds shows as day 0, one hour.
        const char* shown;
    } cases[] = {
        {"alice", "10.200.0.31", 3600, 0, "0.01:00:00"},
        {"rated", "10.200.0.32", 0, 1, "UNLIMITED"},
        // Above 2^31: the session counts signed seconds, so the grant stops
        // there (the page shows the day of the year, as the status page does).
        {"long", "10.200.0.33", INT32_MAX, 0, "18.03:14:07"},
        // All bits set means no limit.
        {"endless", "10.200.0.34", 0, 1, "UNLIMITED"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // Each case gets its own address and MAC, so the logins do not share sessions or backoff.
        arp[c.address] = "02:00:00:00:03:0" + std::to_string(++n);
        const std::string page =
            post_login(form(c.user, c.user == std::string("alice") ? "letmein" : "pw"), c.address);
        EXPECT_NE(std::string::npos,
                  page.find("Time&nbsp;</td><td>" + std::string(c.shown) + "</td>"))
            << page;
        std::optional<Session> session = session_copy(session_find_by_ip(c.address));
        ASSERT_TRUE(session);
        EXPECT_EQ(1, session->in_use);
        EXPECT_EQ(c.remaining, session->remaining_time);
        EXPECT_EQ(c.unlimited, session->unlimited_time);
    }
}

// Whatever the reply's rates, the client's rules get one in kbit for each
// direction: the rate-limit text's first pair (its bursts ignored), or
// speed_limit (Mbit/s) for a reply without rates, with one log line.
TEST_F(PortalLogin, EveryLoginGetsRatesAndAMissingOneIsLogged) {
    auto settings = std::make_shared<Settings>(*current_settings());
    // The fallback rate, in Mbit/s: 20 becomes 20000kbit for a reply without rates.
    settings->speed_limit = "20";
    settings_make_current(settings);
    const struct {
        const char* user;
        const char* address;
        const char* rates;
        bool logged;
    } cases[] = {
        {"bursting", "10.200.0.35", "2000kbit 1000kbit", false},
        {"long", "10.200.0.36", "20000kbit 20000kbit", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        arp[c.address] = "02:00:00:00:05:0" + std::to_string(++n);
        // Clears both records, so the checks see only this login's rule call and log lines.
        clear_calls();
        fake.clear();
        post_login(form(c.user, "pw"), c.address);
        ASSERT_EQ(1u, calls().size());
        EXPECT_EQ(0u, calls()[0].find("add " + std::string(c.address) + " " + c.rates + " "))
            << calls()[0];
        const std::string line = "USER " + std::string(c.user) + " HAS NO READABLE RATE";
        EXPECT_EQ(c.logged, fake.logged_containing(line));
    }
}

TEST_F(PortalLogin, OneLoginPerClientAtATimeAndAGivenUpRequestEndsTheWait) {
    // A UDP socket that never answers, so the first login stays waiting for its reply.
    UdpPeer silent("127.0.0.1");
    ASSERT_TRUE(silent.bound());
    radius_daemon_set_servers("127.0.0.1", "", silent.port(), silent.port(), SECRET);
    CapturedConnection first;
    std::thread waiting([&] {
        dispatch_on(first, "POST", "/linkloginonly", "10.200.0.10", 80,
                    {{"HOST", "ap.hotspot.example"}}, "", form("alice", "letmein"));
    });
    // The second login starts only once the first one's request is surely in flight.
    EXPECT_TRUE(silent.receive(5000)) << "the first login's Access-Request";

    const auto second_started = std::chrono::steady_clock::now();
    const std::string second = post_login(form("alice", "letmein"));
    EXPECT_LT(std::chrono::steady_clock::now() - second_started, std::chrono::seconds(2));
    EXPECT_TRUE(starts_with(second, "HTTP/1.0 302 ")) << second;
    EXPECT_NE(std::string::npos, second.find("&error=Unexpected error&")) << second;
    // The second login is refused at once without a request of its own, so only the first one's
    // reply is pending.
    EXPECT_EQ(1u, pending_reply_count()) << "the second login asked nobody";

    // The RADIUS client gives the request up: the login ends then, not at
    // a fixed time of its own.
    const auto given_up = std::chrono::steady_clock::now();
    // Each call gives up the oldest request. The loop stops when nothing is pending, or after 50
    // tries, about a second.
    for (int i = 0; i < 50 && pending_reply_count() > 0; i++) {
        radius_timeout1(radius_daemon_client());  // the oldest request first
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - given_up, std::chrono::seconds(2));
    // The waiting connection gets the timeout text as its body once the RADIUS client gives up.
    EXPECT_EQ("Radius Timeout", first.written.substr(first.written.find("\r\n\r\n") + 4));
    // Points the client back at the real server for the last check and the later tests.
    radius_daemon_set_servers("127.0.0.1", "", server->auth_port(), server->acct_port(), SECRET);
    EXPECT_NE(std::string::npos,
              post_login(form("alice", "letmein")).find("URL=http://198.51.100.10/"))
        << "the address may log in again";
}

TEST_F(PortalLogin, RejectedLoginsMakeTheMacWait) {
    arp["10.200.0.40"] = "02:00:00:00:04:01";
    for (int i = 0; i < 5; i++) {
        // A second apart: MACs with rejections share two checks a second.
        fake.monotonic += 1000;
        EXPECT_NE(
            std::string::npos,
            post_login(form("alice", "guess"), "10.200.0.40").find("&error=" + std::string(WRONG)));
    }
    // Five failures mean a 1000 ms wait, and at 999 ms it has not passed yet.
    fake.monotonic += 999;
    const std::string waiting = post_login(form("alice", "letmein"), "10.200.0.40");
    EXPECT_NE(std::string::npos, waiting.find("&error=" + std::string(LOGIN_ERROR_WAIT) + "&"))
        << waiting;
    EXPECT_EQ(0, session_copy(session_find_by_ip("10.200.0.40"))->in_use);
    EXPECT_NE(std::string::npos,
              post_login(form("alice", "letmein")).find("URL=http://198.51.100.10/"))
        << "another MAC does not wait";
    arp["10.200.0.41"] = "02:00:00:00:04:01";
    EXPECT_NE(std::string::npos, post_login(form("alice", "letmein"), "10.200.0.41")
                                     .find("&error=" + std::string(LOGIN_ERROR_WAIT) + "&"))
        << "the same MAC at another address waits too";
    // The address carries its own failures too, so a new MAC there waits as well.
    arp["10.200.0.40"] = "02:00:00:00:04:02";
    EXPECT_NE(std::string::npos, post_login(form("alice", "letmein"), "10.200.0.40")
                                     .find("&error=" + std::string(LOGIN_ERROR_WAIT) + "&"))
        << "a new MAC at the same address waits too";
    arp["10.200.0.40"] = "02:00:00:00:04:01";
    // Exactly 1000 ms after the last failure, the wait is over.
    fake.monotonic += 1;
    EXPECT_NE(
        std::string::npos,
        post_login(form("alice", "letmein"), "10.200.0.40").find("URL=http://198.51.100.10/"));
    // Waits are answered with an error and never slept through.
    EXPECT_EQ(0u, fake.slept_ms());
}

// Guessing vouchers from many MACs: each first attempt is asked, the
// attempts after a rejection share two checks a second over the LAN, and a
// new guest's first login never waits for them.
TEST_F(PortalLogin, MacsWithRejectionsShareTheLansRate) {
    const std::string wrong = "&error=" + std::string(WRONG) + "&";
    const std::string wait = "&error=" + std::string(LOGIN_ERROR_WAIT) + "&";
    for (int i = 0; i < 6; i++) {
        arp["10.200.0.5" + std::to_string(i)] = "02:00:00:00:05:0" + std::to_string(i);
    }
    const auto guess = [&](int i) {
        return post_login(form("alice", "guess"), "10.200.0.5" + std::to_string(i));
    };
    // Every first guess is checked and rejected, so all six MACs now have a failure.
    for (int i = 0; i < 6; i++) EXPECT_NE(std::string::npos, guess(i).find(wrong)) << i;
    int checked = 0;
    int held = 0;
    for (int i = 0; i < 6; i++) {
        const std::string answer = guess(i);
        checked += answer.find(wrong) != std::string::npos;
        held += answer.find(wait) != std::string::npos;
    }
    // Trace: two checks are left in the share for MACs with rejections, so two of the six second
    // guesses are checked and four are told to wait.
    EXPECT_EQ(2, checked);
    EXPECT_EQ(4, held);
    // A MAC with no failures draws from the fresh share, which the guessers have not used.
    EXPECT_NE(std::string::npos,
              post_login(form("alice", "letmein")).find("URL=http://198.51.100.10/"))
        << "a new guest logs in at once";
    // At two checks a second, the next one comes 500 ms later: 499 is too soon.
    fake.monotonic += 499;
    EXPECT_NE(std::string::npos, guess(5).find(wait));
    fake.monotonic += 1;
    EXPECT_NE(std::string::npos, guess(5).find(wrong)) << "half a second: one more check";
    EXPECT_NE(std::string::npos, guess(4).find(wait));
    EXPECT_EQ(0u, fake.slept_ms());
}

TEST_F(PortalLogin, DisconnectRequestEndsALoggedInSessionOnly) {
    ASSERT_NE(std::string::npos,
              post_login(form("rated", "pw")).find("Upload Limit Speed&nbsp;</td><td>1000kbit"));
    clear_calls();
    EXPECT_NE(std::string::npos,
              radclient_disconnect("10.200.0.10").find("Received Disconnect-ACK"));
    // rated's 1M/2M text gives 2000kbit down, 1000kbit up.
    const std::string remove = "remove 10.200.0.10 2000kbit 1000kbit 0x12 0x4270 0";
    EXPECT_EQ(std::vector<std::string>{remove}, calls());
    EXPECT_EQ(0, session_copy(session_find_by_ip("10.200.0.10"))->in_use);
    const auto stops = accounting("10.200.0.10", "Stop");
    ASSERT_FALSE(stops.empty()) << server->detail();
    EXPECT_EQ("Admin-Reset", stops.back().at("Acct-Terminate-Cause"));

    clear_calls();
    // The session has already ended, so the second request is refused and nothing is removed.
    EXPECT_NE(std::string::npos,
              radclient_disconnect("10.200.0.10").find("Received Disconnect-NAK"));
    EXPECT_TRUE(calls().empty());

    // A session only held here (ready for a roam) is not logged in here.
    session_login("bob", "10.200.0.10", FREE_ADDRESS, "02-00-00-00-02-02", "1024kbit", "512kbit", 0,
                  0, 600, 0, "iOS");
    EXPECT_NE(std::string::npos,
              radclient_disconnect("10.200.0.10").find("Received Disconnect-NAK"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(1, session_copy(session_find_by_ip("10.200.0.10"))->in_use);
    // Frees the held session before the test ends.
    session_reset(session_find_by_ip("10.200.0.10"));
}

// The second of two logins of one client ends the first (or is refused):
// the server sees one Start per Stop, never a session it cannot close.
TEST_F(PortalLogin, TwoLoginsOfOneClientAtOnceGiveOneStartPerStop) {
    // Records written before this test are skipped, so only this test's Starts and Stops are
    // compared.
    const size_t earlier = detail_records(server->detail()).size();
    std::vector<CapturedConnection> connections(2);
    std::vector<std::thread> logins;
    for (CapturedConnection& connection : connections) {
        logins.emplace_back([this, &connection] {
            dispatch_on(connection, "POST", "/linkloginonly", "10.200.0.10", 80,
                        {{"HOST", "ap.hotspot.example"}}, "", form("rated", "pw"));
        });
    }
    // Both logins have finished, whatever each one got; exactly one session survives.
    for (std::thread& login : logins) login.join();
    EXPECT_EQ(1u, session_active_copies().size());
    dispatch("GET", "/logout", "10.200.0.10", 8081, {{"HOST", "1.0.0.0"}});
    EXPECT_EQ(0, session_copy(session_find_by_ip("10.200.0.10"))->in_use);

    std::multiset<std::string> starts, stops;
    // Polls up to 100 times, 30 ms apart, until the server has written a Stop for every Start,
    // compared as multisets of Acct-Session-Id.
    for (int tries = 0; tries < 100 && (starts.empty() || starts != stops); tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto records = detail_records(server->detail());
        starts.clear();
        stops.clear();
        for (size_t i = earlier; i < records.size(); i++) {
            const std::string& status = records[i].at("Acct-Status-Type");
            if (status == "Start") starts.insert(records[i].at("Acct-Session-Id"));
            if (status == "Stop") stops.insert(records[i].at("Acct-Session-Id"));
        }
    }
    EXPECT_FALSE(starts.empty());
    EXPECT_EQ(starts, stops) << server->detail();
}

TEST_F(PortalLogin, TwentyLoginsAtOnceAllSucceed) {
    constexpr int CLIENTS = 20;
    for (int i = 0; i < CLIENTS; i++) {
        // Twenty addresses with twenty distinct MACs, so no login waits on another's backoff or
        // session.
        arp["10.200.0." + std::to_string(100 + i)] = "02:00:00:00:02:" + std::to_string(10 + i);
    }
    std::vector<CapturedConnection> connections(CLIENTS);
    std::vector<std::thread> logins;
    for (int i = 0; i < CLIENTS; i++) {
        logins.emplace_back([this, i, &connections] {
            dispatch_on(connections[i], "POST", "/linkloginonly",
                        "10.200.0." + std::to_string(100 + i), 80, {{"HOST", "ap.hotspot.example"}},
                        "", form("alice", "letmein"));
        });
    }
    for (std::thread& login : logins) login.join();
    for (int i = 0; i < CLIENTS; i++) {
        EXPECT_NE(std::string::npos, connections[i].written.find("URL=http://198.51.100.10/"))
            << i << ": " << connections[i].written;
    }
    // Every login produced its own active session.
    EXPECT_EQ(size_t(CLIENTS), session_active_copies().size());
}

}  // namespace
