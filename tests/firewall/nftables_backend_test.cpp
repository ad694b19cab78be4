/*
 * Tests NftablesBackend, which runs the captive portal in an inet table of its own and shapes
 * traffic with tc. Each change goes out as one batch piped to "nft -f -", plus at most one "tc
 * -force -batch -" batch. The backend learns the table's elements from one JSON listing and keeps
 * them in memory. Later changes can then delete exactly what stands and add what is new without
 * listing again. A failed batch leads to a fresh listing and a retry. The fixture sets the LAN
 * bridge and wireless interfaces in daemon_state; each wireless name with -1 appended is a guest
 * interface.
 */
#include "firewall/nftables_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/daemon_state.h"
#include "recording_env.h"

namespace {

using Inputs = std::vector<std::pair<std::string, std::string>>;

const std::string NFT = "nft -f -";
const std::string TC = "tc -force -batch -";
const std::string LIST = "nft -j list table inet hotspotd";
// Dashes and upper case: the batches must show it as 02:00:00:00:01:0b.
const char* const MAC = "02-00-00-00-01-0B";

// An earlier run's table: 10.200.0.11 logged in from 02:00:00:00:01:02 in
// class 1:d with its upload police, in both families, 10.200.0.12 with its
// download element alone, a device whitelisted by its address, one by its
// MAC and two walled-garden addresses.
const char* const EARLIER_RUN = R"({"nftables": [
{"metainfo": {"version": "1.0.6", "json_schema_version": 1}},
{"table": {"family": "inet", "name": "hotspotd", "handle": 1}},
{"set": {"family": "inet", "name": "garden4", "table": "hotspotd", "type": "ipv4_addr",
  "elem": ["192.0.2.1", "198.51.100.20"]}},
{"set": {"family": "inet", "name": "clients4", "table": "hotspotd",
  "type": ["ipv4_addr", "ether_addr"],
  "elem": [{"concat": ["10.200.0.11", "02:00:00:00:01:02"]}]}},
{"set": {"family": "inet", "name": "clients6", "table": "hotspotd", "type": "ether_addr",
  "elem": ["02:00:00:00:01:02"]}},
{"map": {"family": "inet", "name": "upload6", "table": "hotspotd", "type": "ether_addr",
  "map": "mark", "elem": [[{"elem": {"val": "02:00:00:00:01:02", "counter": {"packets": 3,
  "bytes": 300}}}, 65549]]}},
{"map": {"family": "inet", "name": "download6", "table": "hotspotd", "type": "mark",
  "map": "classid", "elem": [[{"elem": {"val": 65549, "counter": {"packets": 5,
  "bytes": 5000}}}, "1:d"]]}},
{"set": {"family": "inet", "name": "upload_limits6", "table": "hotspotd", "type": "ether_addr",
  "flags": ["dynamic"], "elem": [{"elem": {"val": "02:00:00:00:01:02", "limit": {"rate": 64000,
  "burst": 12000, "per": "second", "inv": true, "rate_unit": "bytes", "burst_unit": "bytes"}}}]}},
{"set": {"family": "inet", "name": "upload4", "table": "hotspotd",
  "type": ["ipv4_addr", "ether_addr"], "elem": [{"elem": {"val": {"concat":
  ["10.200.0.11", "02:00:00:00:01:02"]}, "counter": {"packets": 12, "bytes": 900}}}]}},
{"map": {"family": "inet", "name": "download4", "table": "hotspotd", "type": "ipv4_addr",
  "map": "classid", "elem": [
  [{"elem": {"val": "10.200.0.11", "counter": {"packets": 30, "bytes": 40000}}}, "1:d"],
  [{"elem": {"val": "10.200.0.12", "counter": {"packets": 1, "bytes": 60}}}, "1:e"]]}},
{"set": {"family": "inet", "name": "upload_limits4", "table": "hotspotd", "type": "ipv4_addr",
  "flags": ["dynamic"], "elem": [{"elem": {"val": "10.200.0.11", "limit": {"rate": 64000,
  "burst": 12000, "per": "second", "inv": true, "rate_unit": "bytes", "burst_unit": "bytes"}}}]}},
{"set": {"family": "inet", "name": "devices4", "table": "hotspotd", "type": "ipv4_addr",
  "elem": ["10.200.0.30"]}},
{"set": {"family": "inet", "name": "device_upload4", "table": "hotspotd",
  "type": ["ipv4_addr", "ether_addr"], "elem": [{"concat": ["10.200.0.31", "02:00:00:00:01:1f"]}]}},
{"set": {"family": "inet", "name": "device_download4", "table": "hotspotd", "type": "ipv4_addr",
  "elem": ["10.200.0.31"]}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "walled_garden", "handle": 4}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "from_lan", "handle": 17}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "to_lan", "handle": 26}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "captive_forward", "handle": 34}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "captive_input", "handle": 39}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "captive_output", "handle": 42}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "upload_police", "handle": 45}},
{"chain": {"family": "inet", "table": "hotspotd", "name": "captive_redirects", "handle": 48}}
]})";

// One nft delete line for an element key of a set or map.
std::string delete_element(const std::string& set, const std::string& key) {
    return "delete element inet hotspotd " + set + " { " + key + " }\n";
}
std::string add_element(const std::string& set, const std::string& key) {
    return "add element inet hotspotd " + set + " { " + key + " }\n";
}
// Added so that it counts from zero, there before or not.
std::string fresh(const std::string& set, const std::string& key, const std::string& value = "") {
    // The first add lets the delete succeed even when the element is absent, and the last add
    // makes it anew with its counter at zero. A value such as " : 1:16" goes with the adds only,
    // since a delete names the key alone.
    return add_element(set, key + value) + delete_element(set, key) + add_element(set, key + value);
}
std::string limit_anew(const std::string& address, const std::string& limit) {
    // An upload police element: the address is the key, and the limit clause follows it.
    return fresh("upload_limits4", address, " limit " + limit);
}
// A login's IPv6 elements: by its MAC, and by its class's mark.
std::string ipv6_login(const std::string& mac, const std::string& mark, const std::string& klass,
                       const std::string& limit) {
    // For IPv6 the upload map gives the MAC its mark and the download map gives that mark its
    // class. clients6 gets a plain add because it holds no counter.
    return add_element("clients6", mac) + fresh("upload6", mac, " : " + mark) +
           fresh("download6", mark, " : " + klass) +
           fresh("upload_limits6", mac, " limit " + limit);
}
// The IPv6 elements of 02:00:00:00:01:02 in class 1:d, as the earlier run left them.
const std::string EARLIER_IPV6_REMOVAL =
    "delete element inet hotspotd clients6 { 02:00:00:00:01:02 }\n"
    "delete element inet hotspotd upload6 { 02:00:00:00:01:02 }\n"
    "delete element inet hotspotd upload_limits6 { 02:00:00:00:01:02 }\n";

class NftablesBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bridge takes the logins' classes, and wlan0-1 and wlan1-1 are the guest interfaces
        // derived from these two names.
        daemon_state().lan_bridge = "br-lan";
        daemon_state().wireless_interfaces = {"wlan0", "wlan1"};
    }
    // daemon_state reaches beyond this fixture, so the list is set back to one wireless interface
    // after each test.
    void TearDown() override { daemon_state().wireless_interfaces = {"wlan0"}; }

    // The backend knowing the earlier run's table.
    void learn_earlier_run() {
        fake.script_output(LIST, EARLIER_RUN);
        backend.learn_clients();
        // reset drops both what was recorded and the scripted answers, so each case sees only its
        // own commands.
        fake.reset();
    }
    ClientRules client(const std::string& address, const std::string& mac,
                       const std::string& mark) {
        // Download 2048kbit, upload 512kbit, then the mark. The mark's digits name the class and
        // the IPv6 mark: 0x16 gives class 1:16 and mark 0x10016, and 0xd gives 1:d and 0x1000d.
        return ClientRules{address, mac, "2048kbit", "512kbit", mark, "0x426b"};
    }

    RecordingEnv fake;
    // While scoped lives, every command goes to fake; declared after fake, it is destroyed before
    // it.
    ScopedEnv scoped{fake};
    NftablesBackend backend;
};

TEST_F(NftablesBackendTest, EachChangeIsOneNftBatchAndAtMostOneTcBatch) {
    learn_earlier_run();
    // A 512kbit upload is 512000 / 8 = 64000 bytes a second.
    const std::string police = "rate over 64000 bytes/second burst 12000 bytes";
    // A guest's class goes on every guest interface rather than the bridge: wlan0-1 and wlan1-1.
    const std::string guest_class =
        "class replace dev wlan0-1 parent 1: classid 1:107 htb rate 2048kbit ceil 2048kbit\n"
        "class replace dev wlan1-1 parent 1: classid 1:107 htb rate 2048kbit ceil 2048kbit\n";
    // Each case is a change and the batches it must send. A login at an address held by another
    // MAC first deletes that pair's IPv4 elements and the old MAC's IPv6 elements. A login in
    // another class first deletes the old download elements, then rewrites upload6 with the new
    // mark. Since upload6 is known present there, a delete and an add replace it without the
    // leading add.
    const struct {
        const char* name;
        std::function<void()> change;
        Inputs expected;
    } cases[] = {
        {"a login",
         [&] { backend.add_client(client("10.200.0.20", MAC, "0x16")); },
         {{NFT, add_element("clients4", "10.200.0.20 . 02:00:00:00:01:0b") +
                    fresh("upload4", "10.200.0.20 . 02:00:00:00:01:0b") +
                    fresh("download4", "10.200.0.20", " : 1:16") +
                    limit_anew("10.200.0.20", police) +
                    ipv6_login("02:00:00:00:01:0b", "0x10016", "1:16", police)},
          {TC,
           "class replace dev br-lan parent 1: classid 1:16 htb rate 2048kbit ceil "
           "2048kbit\n"}}},
        {"a login at an address an earlier login left with another MAC",
         [&] { backend.add_client(client("10.200.0.11", MAC, "0xd")); },
         {{NFT,
           delete_element("clients4", "10.200.0.11 . 02:00:00:00:01:02") +
               delete_element("upload4", "10.200.0.11 . 02:00:00:00:01:02") + EARLIER_IPV6_REMOVAL +
               add_element("clients4", "10.200.0.11 . 02:00:00:00:01:0b") +
               fresh("upload4", "10.200.0.11 . 02:00:00:00:01:0b") +
               fresh("download4", "10.200.0.11", " : 1:d") + limit_anew("10.200.0.11", police) +
               ipv6_login("02:00:00:00:01:0b", "0x1000d", "1:d", police)},
          {TC,
           "class replace dev br-lan parent 1: classid 1:d htb rate 2048kbit ceil "
           "2048kbit\n"}}},
        {"a login again at its address and with its MAC, in another class",
         [&] { backend.add_client(client("10.200.0.11", "02:00:00:00:01:02", "0xe")); },
         {{NFT,
           delete_element("download4", "10.200.0.11") + delete_element("download6", "0x1000d") +
               add_element("clients4", "10.200.0.11 . 02:00:00:00:01:02") +
               fresh("upload4", "10.200.0.11 . 02:00:00:00:01:02") +
               fresh("download4", "10.200.0.11", " : 1:e") + limit_anew("10.200.0.11", police) +
               add_element("clients6", "02:00:00:00:01:02") +
               delete_element("upload6", "02:00:00:00:01:02") +
               add_element("upload6", "02:00:00:00:01:02 : 0x1000e") +
               fresh("download6", "0x1000e", " : 1:e") +
               fresh("upload_limits6", "02:00:00:00:01:02", " limit " + police)},
          {TC,
           "class replace dev br-lan parent 1: classid 1:e htb rate 2048kbit ceil "
           "2048kbit\n"}}},
        {"a guest's login without a MAC, a mark or a rate",
         [&] {
             // An empty MAC, a bare "0x" mark and an upload rate of "fast" leave only the download
             // element, with class none. There is no upload, no police and no tc batch.
             backend.add_client(ClientRules{"192.168.55.9", "", "2048kbit", "fast", "0x", ""});
         },
         {{NFT, fresh("download4", "192.168.55.9", " : none")}}},
        {"a guest's login",
         [&] {
             // A 1000kbit upload is 125000 bytes a second. Mark 0x107 gives class 1:107, which
             // goes on both guest interfaces.
             backend.add_client(
                 ClientRules{"192.168.55.9", MAC, "2048kbit", "1000kbit", "0x107", "0x4365"});
         },
         {{NFT, add_element("clients4", "192.168.55.9 . 02:00:00:00:01:0b") +
                    fresh("upload4", "192.168.55.9 . 02:00:00:00:01:0b") +
                    fresh("download4", "192.168.55.9", " : 1:107") +
                    limit_anew("192.168.55.9", "rate over 125000 bytes/second burst 23375 bytes") +
                    ipv6_login("02:00:00:00:01:0b", "0x10107", "1:107",
                               "rate over 125000 bytes/second burst 23375 bytes")},
          {TC, guest_class}}},
        {"a logout",
         [&] { backend.remove_client(client("10.200.0.11", "", "0xd")); },
         {{NFT, delete_element("clients4", "10.200.0.11 . 02:00:00:00:01:02") +
                    delete_element("upload4", "10.200.0.11 . 02:00:00:00:01:02") +
                    delete_element("download4", "10.200.0.11") +
                    delete_element("upload_limits4", "10.200.0.11") + EARLIER_IPV6_REMOVAL +
                    delete_element("download6", "0x1000d")},
          {TC, "class del dev br-lan parent 1: classid 1:d\n"}}},
        {"a logout of an address holding its download element alone",
         [&] { backend.remove_client(client("10.200.0.12", "", "0xe")); },
         {{NFT, delete_element("download4", "10.200.0.12")},
          {TC, "class del dev br-lan parent 1: classid 1:e\n"}}},
        {"a throttle",
         [&] {
             // Only the police elements and the class change. The IPv6 police is keyed by the MAC
             // the table holds for the address (…01:02), not by the MAC passed in.
             backend.change_client_rates(client("10.200.0.11", MAC, "0xd"), "512kbit", "512kbit");
         },
         {{NFT, limit_anew("10.200.0.11", police) +
                    fresh("upload_limits6", "02:00:00:00:01:02", " limit " + police)},
          {TC, "class replace dev br-lan parent 1: classid 1:d htb rate 512kbit ceil 512kbit\n"}}},
        {"a throttle's release to an upload rate that no police takes",
         [&] {
             // An upload rate of "fast" maps to no police, so both police elements are deleted and
             // not added again.
             backend.change_client_rates(client("10.200.0.11", MAC, "0xd"), "2048kbit", "fast");
         },
         {{NFT, delete_element("upload_limits4", "10.200.0.11") +
                    delete_element("upload_limits6", "02:00:00:00:01:02")},
          {TC,
           "class replace dev br-lan parent 1: classid 1:d htb rate 2048kbit ceil "
           "2048kbit\n"}}},
        {"an address whitelisted alone accepted",
         [&] { backend.accept_device("10.200.0.40", ""); },
         {{NFT, add_element("devices4", "10.200.0.40")}}},
        {"an address whitelisted alone refused",
         [&] { backend.refuse_device("10.200.0.30", ""); },
         {{NFT,
           add_element("devices4", "10.200.0.30") + delete_element("devices4", "10.200.0.30")}}},
        {"a device accepted by its MAC",
         [&] { backend.accept_device("10.200.0.40", MAC); },
         {{NFT, add_element("device_upload4", "10.200.0.40 . 02:00:00:00:01:0b") +
                    add_element("device_download4", "10.200.0.40")}}},
        {"a device accepted by its MAC at another device's address",
         [&] { backend.accept_device("10.200.0.31", MAC); },
         {{NFT, add_element("device_upload4", "10.200.0.31 . 02:00:00:00:01:1f") +
                    delete_element("device_upload4", "10.200.0.31 . 02:00:00:00:01:1f") +
                    add_element("device_upload4", "10.200.0.31 . 02:00:00:00:01:0b") +
                    add_element("device_download4", "10.200.0.31")}}},
        {"a device refused by its MAC",
         [&] { backend.refuse_device("10.200.0.31", "02-00-00-00-01-1F"); },
         {{NFT, add_element("device_upload4", "10.200.0.31 . 02:00:00:00:01:1f") +
                    delete_element("device_upload4", "10.200.0.31 . 02:00:00:00:01:1f") +
                    add_element("device_download4", "10.200.0.31") +
                    delete_element("device_download4", "10.200.0.31")}}},
        {"a device refused by a MAC that is not the one its address holds",
         [&] { backend.refuse_device("10.200.0.31", MAC); },
         {}},
        {"a device accepted by a MAC that is no MAC",
         [&] { backend.accept_device("10.200.0.40", "02-00-00-00-01"); },
         {}},
        {"a walled-garden address added",
         [&] { backend.add_to_walled_garden("203.0.113.9"); },
         {{NFT, add_element("garden4", "203.0.113.9")}}},
        {"a walled-garden address removed",
         [&] { backend.remove_from_walled_garden("203.0.113.9"); },
         {{NFT, add_element("garden4", "203.0.113.9") + delete_element("garden4", "203.0.113.9")}}},
    };
    // Each case starts from the same learned table, so no case builds on another.
    for (const auto& c : cases) {
        learn_earlier_run();
        // From the device cases: a refusal adds before it deletes, so its delete meets an element
        // either way. Accepting at an address held with another MAC deletes that pair first.
        // Refusing with a MAC other than the held one, or accepting with one that is no MAC,
        // writes nothing.
        c.change();
        // inputs() holds every batch with its command, so the nft and tc texts are checked in
        // order.
        EXPECT_EQ(c.expected, fake.inputs()) << c.name;
        // Equal counts show that no listing or other command ran beside the batches.
        EXPECT_EQ(c.expected.size(), fake.commands().size()) << c.name << ": nothing else ran";
    }
}

TEST_F(NftablesBackendTest, AMacLoggedInAtANewAddressTakesItsIPv6ElementsAlong) {
    learn_earlier_run();
    // The leading space lets the clause follow the key directly.
    const std::string police = " limit rate over 64000 bytes/second burst 12000 bytes";
    backend.add_client(client("10.200.0.20", "02:00:00:00:01:02", "0x16"));
    EXPECT_EQ(add_element("clients4", "10.200.0.20 . 02:00:00:00:01:02") +
                  fresh("upload4", "10.200.0.20 . 02:00:00:00:01:02") +
                  fresh("download4", "10.200.0.20", " : 1:16") +
                  fresh("upload_limits4", "10.200.0.20", police) +
                  add_element("clients6", "02:00:00:00:01:02") +
                  delete_element("upload6", "02:00:00:00:01:02") +
                  add_element("upload6", "02:00:00:00:01:02 : 0x10016") +
                  fresh("download6", "0x10016", " : 1:16") +
                  fresh("upload_limits6", "02:00:00:00:01:02", police),
              fake.inputs().at(0).second);

    // The earlier address keeps its IPv4 elements and its class's download
    // element; the MAC's are the new address's now.
    fake.clear();
    backend.remove_client(client("10.200.0.11", "", "0xd"));
    EXPECT_EQ(delete_element("clients4", "10.200.0.11 . 02:00:00:00:01:02") +
                  delete_element("upload4", "10.200.0.11 . 02:00:00:00:01:02") +
                  delete_element("download4", "10.200.0.11") +
                  delete_element("upload_limits4", "10.200.0.11") +
                  delete_element("download6", "0x1000d"),
              fake.inputs().at(0).second);
    fake.clear();
    // Removing the new address takes the MAC-keyed IPv6 elements along.
    backend.remove_client(client("10.200.0.20", "", "0x16"));
    EXPECT_EQ(delete_element("clients4", "10.200.0.20 . 02:00:00:00:01:02") +
                  delete_element("upload4", "10.200.0.20 . 02:00:00:00:01:02") +
                  delete_element("download4", "10.200.0.20") +
                  delete_element("upload_limits4", "10.200.0.20") + EARLIER_IPV6_REMOVAL +
                  delete_element("download6", "0x10016"),
              fake.inputs().at(0).second);
    // After the last clear only this removal's nft and tc runs were recorded: no listing was
    // needed.
    EXPECT_EQ(std::vector<std::string>({NFT, TC}), fake.commands())
        << "written from what the earlier changes left known, without a listing";
}

TEST_F(NftablesBackendTest, StartUpBatchesMakeTheWalledGardenAndTheAdminRedirections) {
    // 600 becomes "timeout 600s" on both name sets.
    backend.prepare_walled_garden(600);
    // The redirections sit in a chain of their own on the nat prerouting hook at dstnat - 10,
    // flushed and rewritten whole.
    backend.install_admin_redirects();
    EXPECT_EQ(
        (Inputs{
            {NFT,
             "add table inet hotspotd\n"
             "add set inet hotspotd garden4 { type ipv4_addr; }\n"
             "add set inet hotspotd wg_names4 { type ipv4_addr; flags timeout; timeout 600s; }\n"
             "add set inet hotspotd wg_names6 { type ipv6_addr; flags timeout; timeout 600s; }\n"
             // Towards the garden from the LAN side, and its answers apart:
             // a source address of the garden lets nothing out.
             "add chain inet hotspotd walled_garden\n"
             "flush chain inet hotspotd walled_garden\n"
             "add rule inet hotspotd walled_garden ip daddr @garden4 accept\n"
             "add rule inet hotspotd walled_garden ip daddr @wg_names4 accept\n"
             "add rule inet hotspotd walled_garden ip6 daddr @wg_names6 accept\n"
             "add chain inet hotspotd from_walled_garden\n"
             "flush chain inet hotspotd from_walled_garden\n"
             "add rule inet hotspotd from_walled_garden ip saddr @garden4 accept\n"
             "add rule inet hotspotd from_walled_garden ip saddr @wg_names4 accept\n"
             "add rule inet hotspotd from_walled_garden ip6 saddr @wg_names6 accept\n"},
            {NFT,
             "add table inet hotspotd\n"
             "add chain inet hotspotd admin_redirects { type nat hook prerouting priority dstnat "
             "- 10; policy accept; }\n"
             "flush chain inet hotspotd admin_redirects\n"
             "add rule inet hotspotd admin_redirects ip daddr 10.200.1.1 tcp dport 80 dnat ip to "
             "10.200.0.1:80\n"
             "add rule inet hotspotd admin_redirects ip daddr 10.200.0.1 tcp dport 8089 dnat ip "
             "to 10.200.0.1:80\n"
             "add rule inet hotspotd admin_redirects ip daddr 10.200.2.1 tcp dport 80 dnat ip to "
             "10.200.0.1:8080\n"}}),
        fake.inputs());
    // One line fills both name sets: the IPv4 set after "4#inet#<table>#", the IPv6 set after
    // "6#inet#<table>#".
    EXPECT_EQ("nftset=/a.example/b.example/4#inet#hotspotd#wg_names4,6#inet#hotspotd#wg_names6",
              backend.walled_garden_names_line({"a.example", "b.example"}));
    // No names give no line at all.
    EXPECT_EQ("", backend.walled_garden_names_line({}));
}

CaptivePlan small_plan() {
    CaptivePlan plan;
    plan.wan_interface = "eth1";
    plan.lan_bridge = "br-lan";
    plan.wireless_interfaces = {"wlan0"};
    plan.large_memory = true;
    plan.radius_servers = {"192.0.2.1", "'203.0.113.2;x'"};
    plan.garden_base = {"192.0.2.1"};
    plan.device_addresses = {"10.200.0.30"};
    plan.garden_addresses = {"198.51.100.20", "192.0.2.1"};
    return plan;
}

// One rule line of the daemon's table.
std::string rule(const std::string& chain, const std::string& text) {
    return "add rule inet hotspotd " + chain + " " + text + "\n";
}
// A chain's add line, with a hook clause when one is given, always followed by a flush. A chain an
// earlier run left is therefore emptied before its rules are written.
std::string chain(const std::string& name, const std::string& hook = "") {
    return "add chain inet hotspotd " + name + (hook.empty() ? "" : " { " + hook + " }") +
           "\nflush chain inet hotspotd " + name + "\n";
}

TEST_F(NftablesBackendTest, DoNatIsOneBatchOfChainsSetsAndThePlansAddresses) {
    // The LAN side: the bridge and the guest interface.
    const std::string lan = "{ \"br-lan\", \"wlan0-1\" }";
    // Sets and maps are added without a flush, so the elements an earlier run left keep standing,
    // while every chain is emptied and rewritten. Logged-in traffic is accepted first and anything
    // else rejected or dropped. The redirects return for clients and devices before sending DNS
    // and port 80 to the portal. The plan's devices and garden addresses follow, and the LAN guard
    // is removed in the same batch.
    const std::string expected =
        "add table inet hotspotd\n"
        "add set inet hotspotd garden4 { type ipv4_addr; }\n"
        "add chain inet hotspotd walled_garden\n"
        "add chain inet hotspotd from_walled_garden\n"
        "add set inet hotspotd clients4 { type ipv4_addr . ether_addr; }\n"
        "add set inet hotspotd clients6 { type ether_addr; }\n"
        "add set inet hotspotd upload4 { type ipv4_addr . ether_addr; counter; }\n"
        "add map inet hotspotd download4 { type ipv4_addr : classid; counter; }\n"
        "add map inet hotspotd upload6 { type ether_addr : mark; counter; }\n"
        "add map inet hotspotd download6 { type mark : classid; counter; }\n"
        "add set inet hotspotd upload_limits4 { type ipv4_addr; flags dynamic; }\n"
        "add set inet hotspotd upload_limits6 { type ether_addr; flags dynamic; }\n"
        "add set inet hotspotd devices4 { type ipv4_addr; }\n"
        "add set inet hotspotd device_upload4 { type ipv4_addr . ether_addr; }\n"
        "add set inet hotspotd device_download4 { type ipv4_addr; }\n" +
        chain("from_lan") +
        rule("from_lan",
             "meta nfproto ipv6 fib saddr . iif oif exists ct mark set ether saddr map @upload6 "
             "accept") +
        rule("from_lan", "ip saddr . ether saddr @upload4 accept") +
        rule("from_lan", "ip saddr . ether saddr @device_upload4 accept") +
        rule("from_lan", "ip saddr @devices4 accept") +
        rule("from_lan", "iifname \"wlan0-1\" ip saddr 192.168.55.0/24 accept") +
        rule("from_lan", "jump walled_garden") +
        rule("from_lan", "ip daddr { 192.0.2.1 } udp dport 1812 accept") +
        rule("from_lan", "meta l4proto tcp reject with tcp reset") + rule("from_lan", "reject") +
        chain("to_lan") +
        rule("to_lan", "meta nfproto ipv6 meta priority set ct mark map @download6 accept") +
        rule("to_lan", "meta priority set ip daddr map @download4 accept") +
        rule("to_lan", "ip daddr @device_download4 accept") +
        rule("to_lan", "ip daddr @devices4 accept") +
        rule("to_lan", "oifname \"wlan0-1\" ip daddr 192.168.55.0/24 accept") +
        rule("to_lan", "jump from_walled_garden") +
        rule("to_lan", "ip saddr { 192.0.2.1 } udp sport 1812 accept") + rule("to_lan", "drop") +
        chain("captive_forward", "type filter hook forward priority filter - 5; policy accept;") +
        rule("captive_forward", "iifname " + lan + " jump from_lan") +
        rule("captive_forward", "oifname " + lan + " jump to_lan") +
        chain("captive_input", "type filter hook input priority filter - 5; policy accept;") +
        rule("captive_input",
             "iifname " + lan + " meta nfproto ipv6 ct mark set ether saddr map @upload6") +
        rule("captive_input", "iifname " + lan + " ip saddr . ether saddr @upload4") +
        chain("captive_output", "type filter hook output priority filter - 5; policy accept;") +
        rule("captive_output",
             "oifname " + lan + " meta nfproto ipv6 meta priority set ct mark map @download6") +
        rule("captive_output", "oifname " + lan + " meta priority set ip daddr map @download4") +
        chain("upload_police", "type filter hook prerouting priority mangle - 5; policy accept;") +
        rule("upload_police",
             "iifname " + lan + " meta nfproto ipv6 ether saddr @upload_limits6 drop") +
        rule("upload_police", "iifname " + lan + " ip saddr @upload_limits4 drop") +
        chain("captive_redirects", "type nat hook prerouting priority dstnat - 5; policy accept;") +
        rule("captive_redirects", "iifname != " + lan + " return") +
        rule("captive_redirects", "ip daddr 1.0.0.0 tcp dport 80 redirect to :8081") +
        rule("captive_redirects", "ip daddr 1.0.0.0 tcp dport 443 redirect to :8082") +
        rule("captive_redirects", "ip daddr 10.200.0.1 tcp dport 443 redirect to :8082") +
        rule("captive_redirects", "ip saddr . ether saddr @clients4 return") +
        rule("captive_redirects", "meta nfproto ipv6 ether saddr @clients6 return") +
        rule("captive_redirects", "ip saddr . ether saddr @device_upload4 return") +
        rule("captive_redirects", "ip saddr @devices4 return") +
        rule("captive_redirects", "iifname \"wlan0-1\" ip saddr 192.168.55.0/24 return") +
        rule("captive_redirects", "udp dport 53 redirect to :8053") +
        rule("captive_redirects", "tcp dport 53 redirect to :84") +
        rule("captive_redirects", "jump walled_garden") +
        rule("captive_redirects", "tcp dport 80 redirect to :8081") +
        add_element("devices4", "10.200.0.30") + add_element("garden4", "192.0.2.1") +
        add_element("garden4", "198.51.100.20") + add_element("garden4", "192.0.2.1") +
        // The chains decide: the LAN's guard goes with their installation.
        "add chain inet hotspotd lan_closed\n"
        "flush chain inet hotspotd lan_closed\n"
        "delete chain inet hotspotd lan_closed\n";
    // The listing must come last, after the batches, so the earlier run's elements are learned
    // from the installed table.
    fake.script_output(LIST, EARLIER_RUN);
    backend.install_captive(small_plan());
    // The tc batch adds an htb root qdisc, default class 30, on the bridge and on each guest
    // interface.
    EXPECT_EQ((Inputs{{NFT, expected},
                      {TC,
                       "qdisc add dev br-lan root handle 1: htb default 30\n"
                       "qdisc add dev wlan0-1 root handle 1: htb default 30\n"}}),
              fake.inputs());
    EXPECT_EQ(LIST, fake.commands().back()) << "the earlier run's elements are learned";
    EXPECT_TRUE(backend.client_in_place(client("10.200.0.11", "02:00:00:00:01:02", "0xd")));
}

TEST_F(NftablesBackendTest, OpenGuestNetworksReachOnlyTheirGatewayWithoutALogin) {
    fake.script_output("uci -q get wireless.guest0.encryption", "none\n");
    backend.install_captive(small_plan());
    const std::string batch = fake.inputs().at(0).second;
    EXPECT_NE(std::string::npos,
              batch.find(rule("captive_redirects",
                              "iifname \"wlan0-1\" ip saddr 192.168.55.0/24 ip daddr 192.168.55.1 "
                              "return")));
    EXPECT_EQ(std::string::npos, batch.find("192.168.55.0/24 accept"));
}

TEST_F(NftablesBackendTest, HttpsRedirectionOfEveryPortWithTheSettingAndLargeMemoryOnly) {
    CaptivePlan plan = small_plan();
    plan.enabled_https_redir = 1;
    for (bool large : {true, false}) {
        plan.large_memory = large;
        // reset between runs, since at(0) must be this run's batch.
        fake.reset();
        backend.install_captive(plan);
        const std::string batch = fake.inputs().at(0).second;
        // Redirecting every port-443 connection needs both the setting and large memory.
        EXPECT_EQ(large, batch.find(rule("captive_redirects", "tcp dport 443 redirect to :8082")) !=
                             std::string::npos);
        // With small memory no rule naming dport 443 may appear at all, not even the redirections
        // to the gateway.
        EXPECT_EQ(large, batch.find("dport 443") != std::string::npos);
    }
}

TEST_F(NftablesBackendTest, UndoNatTakesWhatTheListingShowsAndLeavesTheWalledGarden) {
    fake.script_output(LIST, EARLIER_RUN);
    backend.remove_captive(small_plan(), LanAfterUndo::open);
    // Every chain is flushed before any is deleted, because nft refuses to delete a chain that a
    // rule still jumps to.
    const std::string chains[] = {
        "captive_redirects", "upload_police", "captive_input", "captive_output",
        "captive_forward",   "from_lan",      "to_lan"};
    std::string expected;
    for (const std::string& c : chains) expected += "flush chain inet hotspotd " + c + "\n";
    for (const std::string& c : chains) expected += "delete chain inet hotspotd " + c + "\n";
    // Sets and maps go, but the walled-garden chains and name sets stay. garden4 loses only the
    // elements the listing showed.
    expected +=
        "delete set inet hotspotd clients4\n"
        "delete set inet hotspotd clients6\n"
        "delete set inet hotspotd upload4\n"
        "delete set inet hotspotd upload_limits4\n"
        "delete set inet hotspotd devices4\n"
        "delete set inet hotspotd upload_limits6\n"
        "delete set inet hotspotd device_upload4\n"
        "delete set inet hotspotd device_download4\n"
        "delete map inet hotspotd download4\n"
        "delete map inet hotspotd upload6\n"
        "delete map inet hotspotd download6\n" +
        delete_element("garden4", "192.0.2.1") + delete_element("garden4", "198.51.100.20");
    EXPECT_EQ(
        (Inputs{{NFT, expected}, {TC, "qdisc del dev br-lan root\nqdisc del dev wlan0-1 root\n"}}),
        fake.inputs());
    // After the undo nothing is known, so no address counts as known absent.
    EXPECT_FALSE(backend.client_known_absent("10.200.0.40")) << "nothing is known afterwards";

    fake.reset();
    // With no listing scripted after reset the table counts as gone, and only the tc batch runs.
    backend.remove_captive(small_plan(), LanAfterUndo::open);
    EXPECT_EQ((Inputs{{TC, "qdisc del dev br-lan root\nqdisc del dev wlan0-1 root\n"}}),
              fake.inputs())
        << "without the table there is nothing to delete";
}

// With the hotspot still enabled the guard comes in the batch that takes
// the chains away: nothing slips through between the two, and a batch that
// fails leaves the chains (closed either way).
TEST_F(NftablesBackendTest, UndoNatKeepingTheLanClosedPutsTheGuardInTheSameBatch) {
    fake.script_output(LIST, EARLIER_RUN);
    // The guard on the forward hook at filter - 10 comes ahead of the captive chains at filter -
    // 5, at the start of the same batch.
    backend.remove_captive(small_plan(), LanAfterUndo::closed);
    const std::string guard =
        "add table inet hotspotd\n"
        "add chain inet hotspotd lan_closed { type filter hook forward priority filter - 10; "
        "policy accept; }\n"
        "flush chain inet hotspotd lan_closed\n"
        "add rule inet hotspotd lan_closed iifname { \"br-lan\", \"wlan0-1\" } drop\n"
        "flush chain inet hotspotd captive_redirects\n";
    const auto inputs = fake.inputs();
    ASSERT_FALSE(inputs.empty());
    EXPECT_EQ(NFT, inputs.front().first);
    // rfind(guard, 0) returns 0 only when the batch begins with guard.
    EXPECT_EQ(0u, inputs.front().second.rfind(guard, 0)) << inputs.front().second;

    fake.reset();
    backend.remove_captive(small_plan(), LanAfterUndo::closed);
    ASSERT_FALSE(fake.inputs().empty());
    // Without a table, only the guard's part up to the flush of captive_redirects is sent.
    EXPECT_EQ((std::pair<std::string, std::string>{NFT, guard.substr(0, guard.rfind("flush"))}),
              fake.inputs().front())
        << "without the table the guard is made all the same";
}

TEST_F(NftablesBackendTest, LearnsTheEarlierRunsClientsFromOneListing) {
    fake.script_output(LIST, EARLIER_RUN);
    const HeldClients held = backend.learn_clients();
    EXPECT_EQ((std::vector<std::string>{"10.200.0.11", "10.200.0.12"}), held.logged_in);
    // devices4 gives devices without a MAC, and device_upload4's pair gives the MAC in colon form.
    EXPECT_EQ((std::vector<HeldDevice>{{"10.200.0.30", ""}, {"10.200.0.31", "02:00:00:00:01:1f"}}),
              held.devices);
    EXPECT_EQ(std::vector<std::string>{LIST}, fake.commands());

    // In place takes the same address, the held MAC in any written form, the same class and the
    // upload elements. The dash form of …01:02 matches.
    EXPECT_TRUE(backend.client_in_place(client("10.200.0.11", "02-00-00-00-01-02", "0xd")));
    EXPECT_FALSE(backend.client_in_place(client("10.200.0.11", MAC, "0xd"))) << "another MAC";
    EXPECT_FALSE(backend.client_in_place(client("10.200.0.11", "02:00:00:00:01:02", "0xe")));
    EXPECT_FALSE(backend.client_in_place(client("10.200.0.12", MAC, "0xe"))) << "no upload";
    // An earlier run that gave a client no IPv6 elements left it short of them.
    std::string listing = EARLIER_RUN;
    const std::string upload6 = R"([{"elem": {"val": "02:00:00:00:01:02", "counter": {"packets": 3,
  "bytes": 300}}}, 65549])";
    // Cutting the MAC's upload6 element leaves the client short of its IPv6 mark, so it is no
    // longer in place.
    listing.erase(listing.find(upload6), upload6.size());
    fake.rescript(LIST, ScriptedResult{0, listing});
    backend.learn_clients();
    EXPECT_FALSE(backend.client_in_place(client("10.200.0.11", "02-00-00-00-01-02", "0xd")));
    fake.rescript(LIST, ScriptedResult{0, EARLIER_RUN});
    backend.learn_clients();
    EXPECT_TRUE(backend.client_known_absent("10.200.0.13"));
    EXPECT_FALSE(backend.client_known_absent("10.200.0.12"));
    EXPECT_TRUE(backend.captive_installed());

    // A device accepted by the earlier run stays until refused once.
    fake.clear();
    backend.accept_device("10.200.0.30", "");
    EXPECT_TRUE(fake.inputs().empty());
    backend.refuse_device("10.200.0.30", "");
    EXPECT_TRUE(fake.inputs().empty()) << "accepted twice, refused once";
    backend.refuse_device("10.200.0.30", "");
    EXPECT_EQ((Inputs{{NFT, add_element("devices4", "10.200.0.30") +
                                delete_element("devices4", "10.200.0.30")}}),
              fake.inputs());

    fake.reset();
    backend.learn_clients();
    // reset left no listing scripted, so learn_clients finds no table and knows nothing.
    EXPECT_FALSE(backend.client_known_absent("10.200.0.13")) << "no table: nothing is known";
    EXPECT_FALSE(backend.captive_installed());
}

TEST_F(NftablesBackendTest, CaptiveInstalledOnlyWithEveryChainAndSet) {
    std::string listing = EARLIER_RUN;
    const std::string chain =
        R"({"chain": {"family": "inet", "table": "hotspotd", "name": "upload_police", "handle": 45}},)";
    // Dropping the upload_police chain alone is enough for captive_installed to be false.
    listing.erase(listing.find(chain), chain.size());
    fake.script_output(LIST, listing);
    EXPECT_FALSE(backend.captive_installed());
}

// The table's loss is told from the list of table names alone; from then
// on nothing of the old table is known, so the first change lists again.
TEST_F(NftablesBackendTest, InstallationLostOnlyWhenTheTableIsNotAmongTheTables) {
    const std::string TABLES = "nft list tables";
    const struct {
        const char* name;
        ScriptedResult tables;
        bool lost;
    } cases[] = {
        {"both tables", {0, "table inet fw4\ntable inet hotspotd\n"}, false},
        {"fw4's table started alone", {0, "table inet fw4\n"}, true},
        {"every table flushed", {0, ""}, true},
        {"names that only begin or end alike",
         {0, "table inet hotspotd2\ntable ip hotspotd\ntable inet fw4 hotspotd\n"},
         true},
        {"nft cannot run", {0, "", false, true}, false},
    };
    for (const auto& c : cases) {
        learn_earlier_run();
        fake.rescript(TABLES, c.tables);
        EXPECT_EQ(c.lost, backend.installation_lost()) << c.name;
        // Only the table names are listed, never the full JSON.
        EXPECT_EQ(std::vector<std::string>{TABLES}, fake.commands()) << c.name;
        // A loss forgets everything learned, so the learned client is no longer in place;
        // otherwise it stays.
        EXPECT_EQ(!c.lost,
                  backend.client_in_place(client("10.200.0.11", "02:00:00:00:01:02", "0xd")))
            << c.name;
        fake.reset();
    }
}

TEST_F(NftablesBackendTest, AChangeOnUnknownGroundListsFirstAndAFailedOneIsWrittenAgain) {
    // Nothing known: one listing, then the batch.
    fake.script_output(LIST, EARLIER_RUN);
    backend.remove_client(client("10.200.0.12", "", "0xe"));
    // Nothing learned yet: the removal lists first, then sends its nft and tc batches.
    EXPECT_EQ((std::vector<std::string>{LIST, NFT, TC}), fake.commands());

    // What was known is stale: the batch fails, a new listing shows the
    // table as it is and the batch written from it is run once more.
    fake.reset();
    fake.script_status(NFT, 1);
    // The two statuses are used in turn: the first nft run fails and the next one succeeds.
    fake.script_status(NFT, 0);
    fake.script_output(LIST, R"({"nftables": [{"table": {"family": "inet", "name": "hotspotd"}},
        {"set": {"family": "inet", "name": "clients4", "table": "hotspotd"}},
        {"set": {"family": "inet", "name": "clients6", "table": "hotspotd"}},
        {"set": {"family": "inet", "name": "upload4", "table": "hotspotd"}},
        {"set": {"family": "inet", "name": "devices4", "table": "hotspotd"}},
        {"set": {"family": "inet", "name": "device_upload4", "table": "hotspotd"}},
        {"set": {"family": "inet", "name": "device_download4", "table": "hotspotd"}},
        {"set": {"family": "inet", "name": "upload_limits4", "table": "hotspotd"}},
        {"set": {"family": "inet", "name": "upload_limits6", "table": "hotspotd"}},
        {"map": {"family": "inet", "name": "upload6", "table": "hotspotd"}},
        {"map": {"family": "inet", "name": "download6", "table": "hotspotd"}},
        {"map": {"family": "inet", "name": "download4", "table": "hotspotd", "map": "classid",
          "elem": [["10.200.0.11", "1:d"]]}}]})");
    backend.remove_client(client("10.200.0.11", "", "0xd"));
    EXPECT_EQ((std::vector<std::string>{NFT, LIST, NFT, TC}), fake.commands());
    // The retried batch, the second input, is written from the new listing, so it deletes only the
    // download4 element that listing shows.
    EXPECT_EQ(delete_element("download4", "10.200.0.11"), fake.inputs().at(1).second);

    // A change that fails twice leaves nothing known.
    fake.reset();
    fake.script_status(NFT, 1);
    backend.accept_device("10.200.0.50", "");
    backend.add_client(client("10.200.0.20", MAC, "0x16"));
    // The device's change runs nft twice, then the login lists anew before its own batches, so
    // nothing was kept known after the double failure.
    EXPECT_EQ((std::vector<std::string>{NFT, NFT, LIST, NFT, TC}), fake.commands());
    EXPECT_FALSE(backend.client_in_place(client("10.200.0.20", MAC, "0x16")));
}

TEST_F(NftablesBackendTest, ValuesFromOutsideNeverBecomeMoreThanOneWord) {
    learn_earlier_run();
    // The MAC, both rates and the mark (with its trailing space) are each refused. Only the
    // address's download element goes out, with class none.
    backend.add_client(ClientRules{"10.200.0.21", "02:00:00:00:01:0b }\nflush ruleset", "1kbit; x",
                                   "5kbit\nflush ruleset", "0x17 ", "0x1"});
    EXPECT_EQ((Inputs{{NFT, fresh("download4", "10.200.0.21", " : none")}}), fake.inputs());
    fake.clear();
    // An address that is not one word refuses the whole login. A device address with ";reboot" and
    // a walled-garden entry that is a name rather than an address are refused too. No command
    // runs.
    backend.add_client(ClientRules{"10.200.0.21 } flush ruleset", MAC, "", "", "0x17", ""});
    backend.accept_device("10.200.0.2;reboot", MAC);
    backend.add_to_walled_garden("a.example");
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(NftablesBackendTest, RouterBlockAllRulesGoFromFw4sTable) {
    fake.script_output("nft -j list table inet fw4", R"({"nftables": [
        {"table": {"family": "inet", "name": "fw4", "handle": 2}},
        {"chain": {"family": "inet", "table": "fw4", "name": "forward_lan", "handle": 30}},
        {"rule": {"family": "inet", "table": "fw4", "chain": "forward_lan", "handle": 41,
          "comment": "!fw4: Zone lan to wan forwarding policy", "expr": []}},
        {"rule": {"family": "inet", "table": "fw4", "chain": "forward_lan", "handle": 44,
          "comment": "!fw4: BlockAll", "expr": []}},
        {"rule": {"family": "inet", "table": "fw4", "chain": "forward lan", "handle": 45,
          "comment": "!fw4: BlockAll", "expr": []}},
        {"rule": {"family": "inet", "table": "other", "chain": "forward_lan", "handle": 46,
          "comment": "!fw4: BlockAll", "expr": []}},
        {"rule": {"family": "inet", "table": "fw4", "chain": "input_lan", "handle": 47,
          "comment": "!fw4: BlockAll", "expr": []}}]})");
    // Only rules of fw4's table whose comment is exactly "!fw4: BlockAll" go, each deleted by its
    // handle: 44 and 47. 41 has another comment, 45 sits in a chain whose name holds a space, and
    // 46 is in another table.
    backend.remove_router_blockall();
    EXPECT_EQ((Inputs{{NFT,
                       "delete rule inet fw4 forward_lan handle 44\n"
                       "delete rule inet fw4 input_lan handle 47\n"}}),
              fake.inputs());

    fake.reset();
    // After reset the listing gives nothing, so no batch is sent.
    backend.remove_router_blockall();
    EXPECT_TRUE(fake.inputs().empty()) << "a router without fw4 has none";
}

}  // namespace

namespace {

TEST(FirewallBackendNamed, NftablesOnlyByItsName) {
    // Only the exact name "nftables" gives an NftablesBackend. The names below give something else
    // or nothing, which dynamic_cast shows alike as nullptr.
    EXPECT_NE(nullptr, dynamic_cast<NftablesBackend*>(firewall_backend_named("nftables").get()));
    for (const char* name : {"iptables", "", "nft"}) {
        EXPECT_EQ(nullptr, dynamic_cast<NftablesBackend*>(firewall_backend_named(name).get()))
            << name;
    }
}

}  // namespace
