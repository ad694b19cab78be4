// The read endpoints: each value in its template.
#include <gtest/gtest.h>

#include "admin_fixture.h"
#include "core/daemon_state.h"
#include "core/device_info.h"
#include "core/port_bookkeeping.h"
#include "core/uptime_refresh.h"
#include "core/wan_description.h"
#include "portal/admin_text.h"
#include "portal/cloud_client.h"
#include "portal/radius_replies.h"

namespace {

class AdminReadTest : public AdminFixture {
  protected:
    void SetUp() override {
        AdminFixture::SetUp();
        auto s = std::make_shared<Settings>();
        s->api_key = "k\"1";
        s->api_net_plan = "7";
        s->api_net_plan_name = "Gold";
        s->api_url = "http://api.example/api";
        s->api_show_connect = 1;
        s->controller_addr = "ctl.example";
        s->controller_port = "4446";
        s->master_slave = 2;
        s->hotspot_srv_addr = "http://login.example/a b;c";
        s->rad_secret = "s3cret";
        s->rad_server = "192.0.2.1";
        s->rad_server2 = "203.0.113.2";
        s->portal_name = "portal.example";
        s->venue_info_url = "https://venue.example/";
        settings_make_current(s);
        DeviceInfo info;
        info.public_address = "198.51.100.7";
        info.lan_dns_option = "6,9.9.9.9";
        info.radio_disabled = "0";
        info.guest_radio_disabled = "1";
        info.ssid = "Main";
        info.guest_ssid = "Guest";
        info.guest_key = "!empty!!";
        info.autostart = 1;
        info.enabled_https_redir = 1;
        info.dns_web_filtering = 1;
        info.ip_based_auth = 1;
        info.dns_web_filter_ip = "203.0.113.53";
        info.auto_update = 0;
        set_device_info(info);
        daemon_state().router_model = "Test Router";
        daemon_state().radius_timeout = 5;
        daemon_state().max_inactive_time = 600;
        set_access_point_domain("ap.example");
        set_wan_description({"pppoe", " bob", " !empty!!", " ", " ", " "});
        set_whitelist_text("#tag\n*.example.com\n");
        set_device_whitelist_text("aa:bb:cc:dd:ee:ff\n");
        set_port_state(PortState{"eth1", "eth0 eth1", 1, 1, 0});
        session_set_active_count(3);
    }
};

TEST_F(AdminReadTest, EachValueInItsTemplate) {
    const struct {
        const char* uri;
        const char* body;
    } cases[] = {
        {"/get_router_model", "Test Router"},
        {"/get_brel_ver", "1.0.22"},
        {"/get_mac_addr", "02-00-00-00-00-01"},
        {"/get_my_ip", "198.51.100.7"},
        {"/get_users_stat", "3"},
        {"/get_one_eth", "1"},
        {"/get_wifi_ssid", "Main"},
        {"/get_wifi_ssid2", "Guest"},
        {"/get_wifi_disabled", "0"},
        {"/get_wifi_disabled2", "1"},
        {"/get_wifi_pass2", "!empty!!"},
        {"/get_rad_timeout", "5"},
        {"/get_inactive", "600"},
        {"/get_enabled_https_redir", "1"},
        {"/get_auto_update", "0"},
        {"/get_controller_addr", "ctl.example"},
        {"/get_controller_port", "4446"},
        {"/get_master_slave", "2"},
        {"/get_ap_domain", "ap.example"},
        {"/get_dns_web_filtering", "1"},
        {"/get_ip_based_auth", "1"},
        {"/get_dns_web_filter_ip", "203.0.113.53"},
        {"/get_api_key", "k\"1"},
        {"/get_dns_ip", "6,9.9.9.9"},
        {"/get_autostart", "1"},
        {"/get_redir_url", "http%3a%2f%2flogin.example%2fa%20b;c"},
        {"/get_secret", "s3cret"},
        {"/get_radius_ip", "192.0.2.1"},
        {"/get_radius2_ip", "203.0.113.2"},
        {"/get_portal_name", "portal.example"},
        {"/get_venue_info_url", "https://venue.example/"},
        {"/get_started", "1"},
        {"/get_network", "pppoe, bob, !empty!!, , , "},
        {"/get_devwhitelist", "aa:bb:cc:dd:ee:ff\n"},
        {"/get_whitelist", "#tag\n*.example.com\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ADMIN_JSON + c.body, admin("GET", c.uri, "sessauth=" + token)) << c.uri;
        EXPECT_EQ(ADMIN_JSON + "Not authorized", admin("GET", c.uri, "sessauth=x")) << c.uri;
    }
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(AdminReadTest, OneEthUnavailableUntilThePortsAreKnown) {
    set_port_state(PortState{});
    EXPECT_EQ("Unavailable", get("/get_one_eth"));
}

TEST_F(AdminReadTest, UptimeTextAndItsViewingCounter) {
    refresh_uptime(admin_paths().uptime);
    EXPECT_EQ("01h 02m 05s\n", get("/get_uptime"));
}

// The status shows an Accounting-Response at once; "Offline" comes only
// from a status cycle that found the probe of the cycle before unanswered.
TEST_F(AdminReadTest, RadiusStatusFollowsTheLatestAccountingReply) {
    radius_online_clear();
    radius_status_refresh();
    EXPECT_EQ("Offline", get("/get_radius_stat"));

    radius_packet response{};
    response.bytes[0] = RADIUS_ACCOUNTING_RESPONSE;
    radius_set_length(response, RADIUS_HEADER_SIZE);
    EXPECT_EQ(1, accounting_reply_handler(nullptr, &response, response, nullptr));
    EXPECT_EQ("Online", get("/get_radius_stat"));

    radius_status_refresh();
    radius_online_clear();  // the cycle's probe leaves
    EXPECT_EQ("Online", get("/get_radius_stat"));
    radius_status_refresh();  // and was not answered by the next cycle's end
    EXPECT_EQ("Offline", get("/get_radius_stat"));
}

TEST_F(AdminReadTest, ApiValuesStateTheirLengthAndStayJson) {
    const std::string body =
        "{\"api_key\":\"k\\\"1\",\"api_net_plan\":\"7\",\"api_net_plan_name\":\"Gold\","
        "\"api_url\":\"http://api.example/api\",\"api_show_connect\":\"1\"}";
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body,
              admin("GET", "/get_api_vals", "sessauth=" + token));
}

TEST_F(AdminReadTest, NetPlansAskTheGivenCloudAndRelayTheWholeAnswer) {
    const std::string command =
        "curl --connect-timeout 5 --max-time 15 -X GET --header 'Accept: application/json' "
        "--header 'ApiKey: a'\\''b' 'http://x.example/api/internetplan?api_key=a%27b'";
    fake.script_output(command, "[{\"id\":1,\"n\":\"a\"},\n{\"id\":2}]\n");
    const std::string written =
        admin("GET", "/get_api_net_plans",
              "sessauth=" + token + "&api_key=a'b&api_url=http://x.example/api");
    const std::string body = "[{\"id\":1,\"n\":\"a\"},\n{\"id\":2}]\n";
    EXPECT_EQ("HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body,
              written);
    EXPECT_EQ((std::vector<std::string>{command}), fake.commands());
    EXPECT_FALSE(fake.logged_containing("a'b")) << "the cloud API key is no log line's";

    fake.rescript(command, ScriptedResult{0, "", false, true});
    EXPECT_EQ("{\"Success\":false}",
              get("/get_api_net_plans", "api_key=a'b&api_url=http://x.example/api"));
}

// A list of many plans is relayed whole; only an answer beyond any real
// one is refused, and said so in the log.
TEST_F(AdminReadTest, NetPlansRelayALargeAnswerWhole) {
    const std::string command =
        "curl --connect-timeout 5 --max-time 15 -X GET --header 'Accept: application/json' "
        "--header 'ApiKey: k' 'http://x.example/api/internetplan?api_key=k'";
    const std::string query = "api_key=k&api_url=http://x.example/api";
    std::string plans = "[";
    for (int id = 1; plans.size() < 200 * 1024; id++) {
        plans += "{\"id\":" + std::to_string(id) + ",\"name\":\"Plan " + std::to_string(id) +
                 "\",\"price\":\"9.90\"},\n";
    }
    plans += "{}]\n";
    fake.script_output(command, plans);
    EXPECT_EQ(plans, get("/get_api_net_plans", query));
    EXPECT_FALSE(fake.logged_containing("not relayed"));

    fake.rescript(command, ScriptedResult{0, std::string(CLOUD_PLANS_MAX + 1, ' ')});
    EXPECT_EQ("{\"Success\":false}", get("/get_api_net_plans", query));
    EXPECT_TRUE(fake.logged_containing("not relayed"));
}

TEST(AdminText, RedirectUrlEncoding) {
    EXPECT_EQ("https%3a%2f%2fa.b", redirect_url_encoded("https://a.b"));
    EXPECT_EQ("._-$,;~()%26%3d%c3%a9", redirect_url_encoded("._-$,;~()&=\xc3\xa9"));
    const std::string long_url = std::string(125, 'a') + "/bc";
    EXPECT_EQ(std::string(125, 'a') + "bc", redirect_url_encoded(long_url));
    EXPECT_EQ(126u, redirect_url_encoded(std::string(300, '/')).size());
}

TEST(AdminText, PiecesAtCommas) {
    EXPECT_EQ((std::vector<std::string>{"a,", "b,", ",", "c"}), pieces_at_commas("a,b,,c"));
    EXPECT_EQ((std::vector<std::string>{"a,"}), pieces_at_commas("a,"));
    EXPECT_TRUE(pieces_at_commas("").empty());
}

}  // namespace
