// The captive-portal API: when it runs (names, memory, certificates made by
// the openssl command), how it is announced in the daemon's dnsmasq file,
// and what it answers each client.
#include "portal/captive_api.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "portal/captive_api_setup.h"
#include "portal_fixture.h"
#include "temp_dir.h"

namespace {

// Runs captive_api_refusal, captive_api_follow and the portal's dispatch against real certificate
// files built once per suite, a fake environment that records commands and logs, and a dnsmasq
// file in a temporary directory. The setup tests check which settings, memory figures and
// certificates earn which refusal text. They also check that following the settings writes or
// withdraws the announcement, and that a refusal with nothing to withdraw runs no command. The
// answer tests install a CaptiveApi directly with captive_api_set and clear it in TearDown, so the
// global API state never reaches the next test. Expected answers are compared byte for byte, so
// header and JSON field order matter.
const std::string NAME = "portal.hotspot.test";
const std::string URI = "https://portal.hotspot.test/captive-portal-api";

// Every test shares the certificate files through the static certificates_ directory, which lives
// from SetUpTestSuite until TearDownTestSuite deletes it.
class CaptiveApiSetupTest : public ::testing::Test {
  protected:
    // Certificates with their keys, as /etc/ssl_cert.pem holds them: for the
    // name, for a wildcard over it, for another name, one that expired (made
    // under a clock of 2020), and a key without certificate.
    static void SetUpTestSuite() {
        // Allocated with new so it outlives each test's fixture object; every certificate path
        // handed to the code under test lies in it.
        certificates_ = new TempDir;
        // Each run writes a fresh key to k.pem and certificate to c.pem, overwriting the previous
        // run's, so each entry is concatenated into its own file before the next command runs.
        const std::string ec =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -subj /CN=portal -keyout k.pem -out c.pem ";
        // The expired entry runs openssl under faketime with a one-day lifetime, so its
        // certificate's end date is already past when the tests run.
        const std::pair<const char*, std::string> made[] = {
            {"good.pem", ec + "-days 2 -addext subjectAltName=DNS:" + NAME},
            {"wildcard.pem", ec + "-days 2 -addext subjectAltName=DNS:*.hotspot.test"},
            {"other.pem", ec + "-days 2 -addext subjectAltName=DNS:other.example"},
            {"expired.pem",
             "faketime '2020-01-01 00:00:00' " + ec + "-days 1 -addext subjectAltName=DNS:" + NAME},
        };
        for (const auto& [file, command] : made) {
            // The subshell changes into the suite directory so k.pem and c.pem land there;
            // openssl's stderr is dropped, and the && chain makes the status nonzero if generation
            // or cat fails, which stops the suite setup at that file.
            const std::string script = "cd '" + certificates_->file("") + "' && " + command +
                                       " 2>/dev/null && cat k.pem c.pem > " + file;
            ASSERT_EQ(0, std::system(script.c_str())) << file;
        }
        // k.pem still holds the key from the last command, the expired entry's, so key-only.pem
        // has a key block but no certificate block.
        certificates_->write("key-only.pem", certificates_->read("k.pem"));
    }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }
    // A setup test may turn the API on through captive_api_follow; clearing it here keeps that
    // state out of the next test.
    void TearDown() override { captive_api_set(std::nullopt); }
    // missing.pem is never created, so its path names a certificate file that does not exist.
    static std::string certificate(const std::string& name) { return certificates_->file(name); }

    // Only portal_name and venue_info_url are set; every other field keeps the Settings defaults.
    static Settings named(const std::string& name, const std::string& venue = "") {
        Settings s;
        s.portal_name = name;
        s.venue_info_url = venue;
        return s;
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    // The announcement file is the only thing written into dir, which lets the withdrawal test
    // check that dir ends up empty.
    DnsmasqOwnedFile dnsmasq{dir.file("hotspotd.conf")};
    static TempDir* certificates_;
};
TempDir* CaptiveApiSetupTest::certificates_ = nullptr;

// The 50.5 and 50 cases show the memory bound is strict: more than 50 MiB passes, exactly 50 is
// refused. A wildcard certificate over the parent domain is accepted for the name.
TEST_F(CaptiveApiSetupTest, RunsOnlyWithAGoodNameEnoughMemoryAndACertificateForTheName) {
    const struct {
        std::string name;
        std::string venue;
        double memory;
        std::string certificate;
        std::string refusal;  // empty: the API runs
    } cases[] = {
        {NAME, "", 128, "good.pem", ""},
        {NAME, "https://venue.example/info?a=1&b=%20#map", 128, "good.pem", ""},
        {NAME, "", 50.5, "good.pem", ""},
        {NAME, "", 128, "wildcard.pem", ""},
        {"", "", 128, "good.pem", "no portal_name set"},
        {NAME, "", 50, "good.pem", "no HTTPS with 50 MiB of memory or less"},
        {NAME, "", 32, "good.pem", "no HTTPS with 50 MiB of memory or less"},
        {NAME, "", 128, "other.pem",
         "the certificate in " + certificate("other.pem") + " is not valid for " + NAME},
        {NAME, "", 128, "expired.pem",
         "the certificate in " + certificate("expired.pem") + " has expired"},
        {NAME, "", 128, "key-only.pem", "no certificate in " + certificate("key-only.pem")},
        {NAME, "", 128, "missing.pem", "no certificate in " + certificate("missing.pem")},
    };
    // SCOPED_TRACE labels a failure with its case, since several cases share the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.venue + " " + c.certificate);
        const std::optional<std::string> refusal =
            captive_api_refusal(named(c.name, c.venue), c.memory, certificate(c.certificate));
        // value_or turns nullopt into an empty string, so an empty refusal in the table means the
        // API runs.
        EXPECT_EQ(c.refusal, refusal.value_or(""));
    }
}

TEST_F(CaptiveApiSetupTest, NamesAndVenuePagesOutsideTheirCharactersOrLimitsAreRefused) {
    const std::string bad_name = "portal_name is not a host name whose API URI fits 255 bytes";
    const std::string bad_venue = "venue_info_url is not an http or https URL of at most 255 bytes";
    const std::string labels =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
    const struct {
        std::string name;
        std::string venue;
        std::string refusal;
    } cases[] = {
        // The name's URI at 255 bytes, and at 256.
        {labels + std::string(36, 'd'), "", ""},
        {labels + std::string(37, 'd'), "", bad_name},
        {"portal hotspot.test", "", bad_name},
        {"portal.hotspot.test\"", "", bad_name},
        {"portal.hotspot.test/x", "", bad_name},
        {"portal.hotspot.test:443", "", bad_name},
        {"portal_1.hotspot.test", "", bad_name},
        {"-portal.hotspot.test", "", bad_name},
        {"portal-.hotspot.test", "", bad_name},
        {"portal..hotspot.test", "", bad_name},
        {"portal.hotspot.test.", "", bad_name},
        {std::string(64, 'a') + ".test", "", bad_name},
        {"10.200.0.1", "", bad_name},
        {"portal.hotspot.test\x01", "", bad_name},
        {NAME, "https://venue.example/" + std::string(233, 'v'), ""},
        {NAME, "https://venue.example/" + std::string(234, 'v'), bad_venue},
        {NAME, "ftp://venue.example/", bad_venue},
        {NAME, "javascript:alert(1)", bad_venue},
        {NAME, "https://venue.example/a b", bad_venue},
        {NAME, "https://venue.example/\"><script>", bad_venue},
        {NAME, "https://venue.example/\\x", bad_venue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.venue);
        // A certificate for another name: a name that passes is refused by it.
        const std::string passed =
            "the certificate in " + certificate("other.pem") + " is not valid for " + c.name;
        const std::optional<std::string> refusal =
            captive_api_refusal(named(c.name, c.venue), 128, certificate("other.pem"));
        // A case expected to pass must still reach the certificate check and fail there, which
        // shows that no earlier name or venue check refused it.
        EXPECT_EQ(c.refusal.empty() ? passed : c.refusal, refusal.value_or(""));
    }
}

// captive_api_follow returns nullopt when the API turns on and the refusal text when it does not.
TEST_F(CaptiveApiSetupTest, FollowAnnouncesTheApiOrWithdrawsItWithOneLogLineEach) {
    EXPECT_FALSE(captive_api_follow(named(NAME, "https://venue.example/"), 128,
                                    certificate("good.pem"), dnsmasq));
    ASSERT_TRUE(captive_api_current());
    EXPECT_EQ(NAME, captive_api_current()->portal_name);
    EXPECT_EQ("https://venue.example/", captive_api_current()->venue_info_url);
    // The announcement carries the URI quoted in DHCPv4 option 114 and DHCPv6 option 103, and a
    // host-record resolving the portal name to 10.200.0.1.
    const std::string file = dir.read("hotspotd.conf");
    EXPECT_NE(std::string::npos, file.find("\n# captive-portal\ndhcp-option-force=114,\"" + URI +
                                           "\"\ndhcp-option-force=option6:103,\"" + URI +
                                           "\"\nhost-record=" + NAME + ",10.200.0.1\n"))
        << file;
    EXPECT_TRUE(fake.logged_containing("Captive-portal API on at " + URI));

    // Cleared so the checks below count only the commands and log lines of the withdrawal.
    fake.clear();
    EXPECT_EQ("portal_name is not a host name whose API URI fits 255 bytes",
              captive_api_follow(named("bad name"), 128, certificate("good.pem"), dnsmasq));
    EXPECT_FALSE(captive_api_current());
    // Withdrawing removes the announcement file rather than leaving it empty.
    EXPECT_TRUE(dir.names().empty());
    // Exactly one command, the dnsmasq restart that drops the withdrawn announcement.
    EXPECT_EQ(std::vector<std::string>{DNSMASQ_RESTART}, fake.commands());
    EXPECT_EQ(1u, fake.logs().size());
    EXPECT_TRUE(fake.logged_containing(
        "Captive-portal API off: portal_name is not a host name whose API URI fits 255 bytes"));

    // Off again: nothing to withdraw, dnsmasq left alone.
    fake.clear();
    // 48 MiB is under the bound; the API is already off, so there is nothing to withdraw and no
    // restart.
    captive_api_follow(named(NAME), 48, certificate("good.pem"), dnsmasq);
    EXPECT_TRUE(fake.commands().empty());
    EXPECT_TRUE(
        fake.logged_containing("Captive-portal API off: no HTTPS with 50 MiB of memory or less"));
}

TEST_F(CaptiveApiSetupTest, AnAnnouncementThatCannotBeWrittenLeavesTheApiOff) {
    // The parent directory does not exist, so writing the announcement fails.
    DnsmasqOwnedFile nowhere(dir.file("no-such-directory/hotspotd.conf"));
    captive_api_follow(named(NAME), 128, certificate("good.pem"), nowhere);
    EXPECT_FALSE(captive_api_current());
    EXPECT_TRUE(
        fake.logged_containing("Captive-portal API off: its announcement could not be written"));
}

// What the API answers, through the portal's dispatch.
class CaptiveApiAnswerTest : public PortalFixture {
  protected:
    // The API is turned on directly, skipping name, memory and certificate checks, and the client
    // address gets a MAC in the fake ARP table.
    void SetUp() override {
        PortalFixture::SetUp();
        captive_api_set(CaptiveApi{NAME, "https://venue.example/"});
        arp["10.200.0.11"] = "02:00:00:00:01:02";
    }
    void TearDown() override {
        captive_api_set(std::nullopt);
        PortalFixture::TearDown();
    }
    // Every request carries Host set to the portal name; the default port and method are the ones
    // the API answers.
    std::string api(const std::string& client, int port = CAPTIVE_API_PORT,
                    const std::string& method = "GET") {
        return dispatch(method, "/captive-portal-api", client, port, {{"HOST", NAME}});
    }
    // Content-Length is the body's byte count, so the expected header changes with every body.
    static std::string answer(const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: application/captive+json\r\n"
               "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

// The answer for a client without a session: captive, with the portal and venue pages.
const std::string CAPTIVE =
    "{\"captive\":true,\"user-portal-url\":\"https://portal.hotspot.test/\","
    "\"venue-info-url\":\"https://venue.example/\"}";

TEST_F(CaptiveApiAnswerTest, EachClientByItsAddressAndMac) {
    EXPECT_EQ(answer(CAPTIVE), api("10.200.0.11"));
    // An address the router does not know at all.
    EXPECT_EQ(answer(CAPTIVE), api("10.200.0.99"));

    // bytes-remaining below is 998500, the quota 1000000 minus the 1000 and 500 passed here;
    // seconds-remaining is the 3600 given. The session's MAC is written with dashes yet still
    // matches the ARP entry's colon form.
    session_login("ann", "10.200.0.11", "10.200.0.11", "02-00-00-00-01-02", "2048kbit", "1024kbit",
                  1000, 500, 3600, 1000000, "Android");
    EXPECT_EQ(answer("{\"captive\":false,\"user-portal-url\":\"https://portal.hotspot.test/\","
                     "\"venue-info-url\":\"https://venue.example/\",\"seconds-remaining\":3600,"
                     "\"bytes-remaining\":998500,\"can-extend-session\":false}"),
              api("10.200.0.11"));
    // Another device that took the logged-in client's address.
    arp["10.200.0.11"] = "02:00:00:00:01:09";
    // The ARP MAC no longer matches the session's, so this client is captive again.
    EXPECT_EQ(answer(CAPTIVE), api("10.200.0.11"));
}

// With an empty venue URL, venue-info-url is left out; with zero limits, seconds-remaining and
// bytes-remaining are left out too.
TEST_F(CaptiveApiAnswerTest, LimitsAppearOnlyWhereTheyApply) {
    captive_api_set(CaptiveApi{NAME, ""});
    arp["10.200.0.12"] = "02:00:00:00:01:03";
    // No time limit and no quota; then a quota already overshot.
    session_login("ann", "10.200.0.11", "10.200.0.11", "02-00-00-00-01-02", "2048kbit", "1024kbit",
                  0, 0, 0, 0, "Android");
    // 900000 plus 200000 is 1100000, past the 1000000 quota, and bytes-remaining shows 0 rather
    // than a negative number.
    session_login("bob", "10.200.0.12", "10.200.0.12", "02-00-00-00-01-03", "2048kbit", "1024kbit",
                  900000, 200000, 60, 1000000, "Android");
    EXPECT_EQ(answer("{\"captive\":false,\"user-portal-url\":\"https://portal.hotspot.test/\","
                     "\"can-extend-session\":false}"),
              api("10.200.0.11"));
    EXPECT_EQ(
        answer("{\"captive\":false,\"user-portal-url\":\"https://portal.hotspot.test/\","
               "\"seconds-remaining\":60,\"bytes-remaining\":0,\"can-extend-session\":false}"),
        api("10.200.0.12"));
}

// Each case must get a 302 redirect instead of an API answer.
TEST_F(CaptiveApiAnswerTest, OnlyAGetOnTheHttpsPortWhileTheApiRuns) {
    const struct {
        const char* what;
        int port;
        const char* method;
        bool in_service;
    } others[] = {
        {"plain http", 80, "GET", true},
        {"the portal's http port", 8081, "GET", true},
        {"a POST", CAPTIVE_API_PORT, "POST", true},
        {"the API off", CAPTIVE_API_PORT, "GET", false},
    };
    for (const auto& c : others) {
        // The API state is set for each case, so only the last case turns it off.
        captive_api_set(c.in_service ? std::optional<CaptiveApi>(CaptiveApi{NAME, ""})
                                     : std::nullopt);
        EXPECT_TRUE(starts_with(api("10.200.0.11", c.port, c.method), "HTTP/1.0 302 ")) << c.what;
    }
}

TEST_F(CaptiveApiAnswerTest, NobodyIsCaptiveWhileTheHotspotIsOff) {
    // With the hotspot off the answer says captive false with no session fields, even though this
    // client has no session.
    daemon_state().hotspot_enabled = 0;
    EXPECT_EQ(answer("{\"captive\":false,\"user-portal-url\":\"https://portal.hotspot.test/\","
                     "\"venue-info-url\":\"https://venue.example/\"}"),
              api("10.200.0.11"));
}

// The user portal URL of a logged-in client is the router's status page, not
// a "same address again" for a site the captive redirection brought here.
TEST_F(CaptiveApiAnswerTest, ThePortalNameIsTheRoutersOwn) {
    // A copy of the current settings, so only portal_name differs from what the fixture set up.
    auto settings = std::make_shared<Settings>(*current_settings());
    settings->portal_name = NAME;
    settings_make_current(settings);
    log_in("10.200.0.11", "02-00-00-00-01-02");
    // The status page appears for Host equal to the portal name and not for another host.
    const std::string page = dispatch("GET", "/", "10.200.0.11", 8082, {{"HOST", NAME}});
    EXPECT_NE(std::string::npos, page.find("<title>Hotspot</title>")) << page;
    EXPECT_EQ(std::string::npos, dispatch("GET", "/", "10.200.0.11", 8082, {{"HOST", "web.test"}})
                                     .find("<title>Hotspot</title>"));
}

}  // namespace
