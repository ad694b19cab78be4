#include "sessions/firewall_restore.h"

#include <gtest/gtest.h>

#include "accounting_fixture.h"
#include "firewall/captive_plan.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_backend.h"
#include "firewall/nftables_backend.h"
#include "session_slot.h"

namespace {

const std::string TABLES = "nft list tables";
const std::string LIST = "nft -j list table inet hotspotd";
const std::string NFT = "nft -f -";

// The table's counting sets as nft lists them with one client's counters:
// MAC 02:00:00:00:01:01 in class 1:a, its IPv6 elements with no bytes.
std::string counting_listing(const std::string& address, uint64_t down, uint64_t up) {
    return R"({"nftables": [
{"table": {"family": "inet", "name": "hotspotd", "handle": 1}},
{"set": {"family": "inet", "name": "upload4", "table": "hotspotd",
  "type": ["ipv4_addr", "ether_addr"], "elem": [{"elem": {"val": {"concat": [")" +
           address + R"(", "02:00:00:00:01:01"]}, "counter": {"packets": 1, "bytes": )" +
           std::to_string(up) + R"(}}}]}},
{"map": {"family": "inet", "name": "download4", "table": "hotspotd", "type": "ipv4_addr",
  "map": "classid", "elem": [[{"elem": {"val": ")" +
           address + R"(", "counter": {"packets": 1, "bytes": )" + std::to_string(down) +
           R"(}}}, "1:a"]]}},
{"map": {"family": "inet", "name": "upload6", "table": "hotspotd", "type": "ether_addr",
  "map": "mark", "elem": [[{"elem": {"val": "02:00:00:00:01:01", "counter": {"packets": 0,
  "bytes": 0}}}, 65546]]}},
{"map": {"family": "inet", "name": "download6", "table": "hotspotd", "type": "mark",
  "map": "classid", "elem": [[{"elem": {"val": 65546, "counter": {"packets": 0,
  "bytes": 0}}}, "1:a"]]}}
]})";
}

// The accounting pass over the nftables backend; the router's tables as
// each case lists them.
class FirewallRestoreTest : public AccountingFixture {
  protected:
    void SetUp() override {
        AccountingFixture::SetUp();
        firewall_backend_install(std::make_unique<NftablesBackend>());
        captive_plan_take_remembered();
        daemon_state().hotspot_enabled = 1;
        daemon_state().wireless_interfaces = {"wlan0"};
        fake.rescript(TABLES, ScriptedResult{0, "table inet fw4\ntable inet hotspotd\n"});
    }
    void TearDown() override {
        captive_plan_take_remembered();
        {
            std::lock_guard<std::mutex> lock(device_whitelist_mutex());
            while (device_whitelist_count() > 0)
                device_whitelist_remove(device_whitelist_find(device_whitelist_entries()[0].mac));
        }
        firewall_backend_install(firewall_backend_named("iptables"));
        AccountingFixture::TearDown();
    }
    void nft_counters(const std::string& address, uint64_t down, uint64_t up) {
        fake.rescript(LIST, ScriptedResult{0, counting_listing(address, down, up)});
    }
    // Every batch nft was given, as one text.
    std::string batches() {
        std::string all;
        for (const auto& [command, input] : fake.inputs()) {
            if (command == NFT) all += input;
        }
        return all;
    }
};

CaptivePlan small_plan() {
    CaptivePlan plan;
    plan.wan_interface = "eth1";
    plan.lan_bridge = "br-lan";
    plan.wireless_interfaces = {"wlan0"};
    plan.device_addresses = {"10.200.0.40"};
    return plan;
}

// With the table standing the check is one small query. Flushed, it comes
// back whole: the chains of the remembered plan, the devices seen on the
// LAN and every logged-in client, whose totals go on from what the last
// pass read: the new counters add to them, nothing is lost or doubled.
// (10.200.0.11 logged in a moment ago: no counters listed yet.)
TEST_F(FirewallRestoreTest, AFlushedTableComesBackWithItsClientsAndTheirTotalsGoOn) {
    captive_plan_remember(small_plan());
    {
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        device_whitelist_add("02:00:00:00:01:30", "10.200.0.30");
        device_whitelist_add("02:00:00:00:01:31", "");
    }
    log_in("10.200.0.10", 0, 0, "2048kbit", "1024kbit", 100, 50);
    log_in("10.200.0.11", 0, 0);
    nft_counters("10.200.0.10", 1000, 500);
    pass_after();
    ASSERT_EQ(1100u, slot_now(session_find_by_ip("10.200.0.10")).download_total);
    fake.clear();

    EXPECT_FALSE(firewall_restore_when_lost(3600));
    EXPECT_EQ(std::vector<std::string>{TABLES}, fake.commands());
    EXPECT_TRUE(calls().empty());

    fake.rescript(TABLES, ScriptedResult{0, "table inet fw4\n"});
    fake.rescript(LIST, ScriptedResult{0, ""});
    EXPECT_TRUE(firewall_restore_when_lost(3600));
    EXPECT_EQ((std::vector<std::string>{"add 10.200.0.30  ", "add 10.200.0.10 2048kbit 1024kbit",
                                        "add 10.200.0.11 2048kbit 1024kbit"}),
              calls());
    const std::string made = batches();
    for (const char* part :
         {"add table inet hotspotd", "add chain inet hotspotd admin_redirects",
          "add chain inet hotspotd captive_forward",
          "add element inet hotspotd devices4 { 10.200.0.40 }",
          "add element inet hotspotd device_upload4 { 10.200.0.30 . 02:00:00:00:01:30 }",
          "add element inet hotspotd clients4 { 10.200.0.10 . 02:00:00:00:01:01 }",
          "add element inet hotspotd clients4 { 10.200.0.11 . 02:00:00:00:01:01 }"}) {
        EXPECT_NE(std::string::npos, made.find(part)) << part << "\n" << made;
    }
    EXPECT_EQ(std::string::npos, made.find("hotspotd lan_closed {"))
        << "no guard beside the chains";
    EXPECT_TRUE(fake.logged_containing("made anew with 2 logged-in clients"));

    fake.rescript(TABLES, ScriptedResult{0, "table inet fw4\ntable inet hotspotd\n"});
    nft_counters("10.200.0.10", 7, 3);
    pass_after();
    const Session first = slot_now(session_find_by_ip("10.200.0.10"));
    EXPECT_EQ(1107u, first.download_total);
    EXPECT_EQ(553u, first.upload_total);
    EXPECT_EQ(7u, first.download_delta);
    EXPECT_FALSE(firewall_restore_when_lost(3600)) << "made anew once";
}

// Without captive chains the table comes back as it stood: the LAN's guard
// while the hotspot is enabled, the walled garden alone while it is off.
TEST_F(FirewallRestoreTest, WithoutChainsTheGuardComesBackOnlyWithTheHotspotEnabled) {
    for (const int enabled : {1, 0}) {
        SetUp();
        fake.clear();
        daemon_state().hotspot_enabled = enabled;
        fake.rescript(TABLES, ScriptedResult{0, ""});
        EXPECT_TRUE(firewall_restore_when_lost(3600)) << enabled;
        const std::string made = batches();
        EXPECT_NE(std::string::npos, made.find("add chain inet hotspotd walled_garden")) << enabled;
        EXPECT_EQ(enabled == 1,
                  made.find("add chain inet hotspotd lan_closed") != std::string::npos)
            << made;
        EXPECT_EQ(std::string::npos, made.find("add chain inet hotspotd captive_forward"))
            << enabled;
    }
}

}  // namespace
