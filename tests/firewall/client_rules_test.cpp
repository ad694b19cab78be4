/*
 * Tests the client rules module against a recording environment that captures each external
 * command and the text it was fed, so most checks compare the exact ipset restore and tc batch
 * lines a change produces. The fixture resets the daemon state, session table and firewall backend
 * before each test. learn() scripts an ipset save listing and runs client_rules_learn_all, so
 * later calls start from known set contents. of_tool and by_tool split recorded inputs per tool,
 * putting the set batch before the tc batch, and class_add and police build the expected tc lines.
 */
#include "firewall/client_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/daemon_state.h"
#include "firewall/client_shaping.h"
#include "firewall/client_throttle.h"
#include "firewall/iptables_backend.h"
#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"

namespace {

using Inputs = std::vector<std::pair<std::string, std::string>>;

// The fake keys its recordings and scripted results on these exact command lines, so they must
// match what the rules code runs; otherwise of_tool finds nothing and every expectation sees an
// empty list.
const std::string SETS = "ipset -exist restore";
const std::string TC_BATCH = "tc -force -batch -";
const std::string SAVE = "ipset save";

// The set and the tc half of a change run side by side: each tool's inputs
// are in order, the two tools' interleave.
Inputs of_tool(const Inputs& inputs, const std::string& command) {
    // Keeps the recording order within the one tool, which is the order the batch lines and
    // batches were written.
    Inputs mine;
    for (const auto& input : inputs) {
        if (input.first == command) mine.push_back(input);
    }
    return mine;
}

// Set inputs come first, then tc inputs, so expected values can be written in that fixed order
// however the two tools interleaved; inputs of any other command are dropped.
Inputs by_tool(const Inputs& inputs) {
    Inputs sorted = of_tool(inputs, SETS);
    for (const auto& input : of_tool(inputs, TC_BATCH)) sorted.push_back(input);
    return sorted;
}

// A client's shaping on one device, as batch lines: its class, and its
// police filter in the bucket of its address.
std::string class_add(const std::string& dev, const std::string& mark, const std::string& rate) {
    // For example class_add("br-lan", "0xd", "2048kbit") gives "class add dev br-lan parent 1:0
    // classid 1:0xd htb rate 2048kbit ceil 2048kbit" and a newline; rate and ceil are always
    // equal.
    return "class add dev " + dev + " parent 1:0 classid 1:" + mark + " htb rate " + rate +
           " ceil " + rate + "\n";
}
// The bucket already ends in a colon, so bucket "100:5:" yields handle 100:5:800 and ht 100:5:;
// the burst is written with a kbit suffix, and the verb lets the same helper build add and replace
// lines.
std::string police(const std::string& verb, const std::string& dev, const std::string& bucket,
                   const std::string& a, const std::string& rate, int burst,
                   const std::string& mark) {
    return "filter " + verb + " dev " + dev + " parent ffff: protocol ip prio 50 handle " + bucket +
           "800 u32 ht " + bucket + " match ip src " + a + " police rate " + rate + " burst " +
           std::to_string(burst) + "kbit drop flowid ffff:" + mark + "\n";
}

// Written with dashes and an uppercase B, while the expected set lines show 02:00:00:00:01:0b, so
// every test using it also checks that the MAC is rewritten to colon, lowercase form.
const char* const MAC = "02-00-00-00-01-0B";

// An earlier run's router: 10.200.0.5 logged in from MAC with the class of
// its slot, 10.200.0.6 with the download element alone, a device
// whitelisted by its address and one by its MAC, and lines that are no
// client's.
const char* const LISTING = R"(create HS_UP_LAN bitmap:ip,mac range 10.200.0.0-10.200.3.255 counters
add HS_UP_LAN 10.200.0.5,02:00:00:00:01:0B packets 12 bytes 900
create HS_UP_GUEST bitmap:ip,mac range 192.168.55.0-192.168.57.255 counters
create HS_UP list:set size 8
add HS_UP HS_UP_LAN
add HS_UP HS_UP_GUEST
create HS_DOWN hash:ip family inet hashsize 1024 maxelem 65536 counters skbinfo bucketsize 12
add HS_DOWN 10.200.0.5 packets 30 bytes 40000 skbprio 1:d
add HS_DOWN 10.200.0.6 packets 1 bytes 60 skbprio 1:e
create HS_DEVICES hash:ip family inet hashsize 1024 maxelem 65536 bucketsize 12
add HS_DEVICES 10.200.0.30
create HS_DEV_UP_LAN bitmap:ip,mac range 10.200.0.0-10.200.3.255
add HS_DEV_UP_LAN 10.200.0.31,02:00:00:00:01:1F
create HS_DEV_UP_GUEST bitmap:ip,mac range 192.168.55.0-192.168.57.255
create HS_DEV_UP list:set size 8
add HS_DEV_UP HS_DEV_UP_LAN
add HS_DEV_UP HS_DEV_UP_GUEST
create HS_DEV_DOWN hash:ip family inet hashsize 1024 maxelem 65536 bucketsize 12
add HS_DEV_DOWN 10.200.0.31
create other hash:ip family inet hashsize 1024 maxelem 65536
add other 10.200.0.7
)";

class ClientRulesTest : public ::testing::Test {
  protected:
    // Two wireless interfaces make a guest client shaped on two devices, wlan0-1 and wlan1-1 in
    // the expectations; each test also gets a newly installed IptablesBackend and an emptied,
    // preallocated session table.
    void SetUp() override {
        daemon_state().lan_bridge = "br-lan";
        daemon_state().wireless_interfaces = {"wlan0", "wlan1"};
        session_table_clear();
        session_table_preallocate(LanClass::small);
        firewall_backend_install(std::make_unique<IptablesBackend>());
    }
    // Puts the wireless list back to the single wlan0 and installs another backend, so later tests
    // do not inherit the two-interface setup or this test's backend.
    void TearDown() override {
        daemon_state().wireless_interfaces = {"wlan0"};
        firewall_backend_install(std::make_unique<IptablesBackend>());
    }
    // Clearing after learning removes the ipset save command from the recordings, so the calling
    // test sees only the commands its own change runs.
    void learn(const std::string& listing) {
        fake.script_output(SAVE, listing);
        client_rules_learn_all();
        fake.clear();
    }

    // fake is declared before scoped, so it is constructed first and destroyed last, outliving the
    // scope that installs it as the environment.
    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

// Each case clears the recordings, then expects exactly one set batch and one tc batch; the guest
// case shows the same class and police filter written once per wireless device, wlan0-1 first.
TEST_F(ClientRulesTest, AddRunsOneSetBatchAndOneTcBatchOnTheClientsDevices) {
    auto guest_shaping = [](const std::string& dev) {
        return class_add(dev, "0x107", "1024kbit") +
               police("add", dev, "137:9:", "192.168.55.9", "1000kbit", 187, "0x4365");
    };
    const struct {
        const char* address;
        const char* down;
        const char* up;
        const char* down_mark;
        const char* up_mark;
        // Listed in by_tool order: the set batch, then the tc batch.
        Inputs expected;
    } cases[] = {
        {"10.200.0.5",
         "2048kbit",
         "512kbit",
         "0xd",
         "0x426b",
         {{SETS,
           "add HS_UP_LAN 10.200.0.5,02:00:00:00:01:0b packets 0 bytes 0\n"
           "add HS_DOWN 10.200.0.5 packets 0 bytes 0 skbprio 1:d\n"},
          {TC_BATCH,
           class_add("br-lan", "0xd", "2048kbit") +
               police("add", "br-lan", "100:5:", "10.200.0.5", "512kbit", 96, "0x426b")}}},
        {"10.200.3.17",
         "2048kbit",
         "512kbit",
         "0x30c",
         "0x4568",
         {{SETS,
           "add HS_UP_LAN 10.200.3.17,02:00:00:00:01:0b packets 0 bytes 0\n"
           "add HS_DOWN 10.200.3.17 packets 0 bytes 0 skbprio 1:30c\n"},
          {TC_BATCH,
           class_add("br-lan", "0x30c", "2048kbit") +
               police("add", "br-lan", "103:11:", "10.200.3.17", "512kbit", 96, "0x4568")}}},
        {"192.168.55.9",
         "1024kbit",
         "1000kbit",
         "0x107",
         "0x4365",
         {{SETS,
           "add HS_UP_GUEST 192.168.55.9,02:00:00:00:01:0b packets 0 bytes 0\n"
           "add HS_DOWN 192.168.55.9 packets 0 bytes 0 skbprio 1:107\n"},
          {TC_BATCH, guest_shaping("wlan0-1") + guest_shaping("wlan1-1")}}},
    };
    for (const auto& c : cases) {
        fake.clear();
        // A final argument of 0 adds a logged-in client; the device tests pass 1.
        EXPECT_TRUE(client_rules_add(c.address, MAC, c.down, c.up, c.down_mark, c.up_mark, 0));
        EXPECT_EQ(c.expected, by_tool(fake.inputs())) << c.address;
        // Exactly two commands means the add spawns nothing else, no listing in particular.
        EXPECT_EQ(2u, fake.commands().size()) << c.address;
    }
}

// Expected bursts per rate: 512kbit gives 96 and 1000kbit gives 187. 1mbit also gives 187, and 2M
// gives 375. An empty rate gives 0, as do a bare unit, a number without a unit, 7kbit and the two
// oversized numbers.
TEST_F(ClientRulesTest, PoliceBurst) {
    const std::pair<const char*, int> cases[] = {
        {"512kbit", 96},
        {"1000kbit", 187},
        {"7kbit", 0},
        {"1mbit", 187},
        {"2M", 375},
        {"100Gbit", 18750000},
        {"", 0},
        {"kbit", 0},
        {"8", 0},
        {"11453246120kbit", 0},
        {"99999999999999999999999kbit", 0},
    };
    for (const auto& [rate, burst] : cases) EXPECT_EQ(burst, client_police_burst(rate)) << rate;
}

// A logout deletes the client's elements, whatever MAC its login had, and
// its class and police filter by their names: nothing is listed, and the
// cost does not grow with the other sessions.
TEST_F(ClientRulesTest, RemovalDeletesTheClientsElementsAndShapingWithoutListing) {
    for (int i = 0; i < 200; ++i) {
        const std::string a = "10.200.1." + std::to_string(i + 1);
        session_adopt("x", a, "AA-00-00-00-00-01", "1kbit", "1kbit", 0, 0, 0, 0, "");
    }
    const struct {
        const char* address;
        const char* sets;
        const char* shaping;
    } cases[] = {
        {"10.200.0.5", "del HS_UP_LAN 10.200.0.5\ndel HS_DOWN 10.200.0.5\n",
         "filter del dev br-lan parent ffff: protocol ip prio 50 handle 100:5:800 u32\n"
         "class del dev br-lan parent 1:0 classid 1:0xd\n"},
        {"192.168.56.200", "del HS_UP_GUEST 192.168.56.200\ndel HS_DOWN 192.168.56.200\n",
         "filter del dev wlan0-1 parent ffff: protocol ip prio 50 handle 138:c8:800 u32\n"
         "class del dev wlan0-1 parent 1:0 classid 1:0xd\n"
         "filter del dev wlan1-1 parent ffff: protocol ip prio 50 handle 138:c8:800 u32\n"
         "class del dev wlan1-1 parent 1:0 classid 1:0xd\n"},
    };
    // Both cases pass the same marks, 0xd and 0x426b; the two "ignored" arguments appear in no
    // expected line, and on each device the filter is deleted by its handle before the class is
    // deleted.
    for (const auto& c : cases) {
        fake.clear();
        EXPECT_TRUE(client_rules_remove(c.address, "ignored", "ignored", "0xd", "0x426b", 0));
        EXPECT_EQ((Inputs{{SETS, c.sets}, {TC_BATCH, c.shaping}}), by_tool(fake.inputs()));
        EXPECT_EQ(2u, fake.commands().size()) << c.address;
    }
}

// Without a MAC to bind it to, nothing the address sends passes: an upload
// element an earlier login left goes too.
TEST_F(ClientRulesTest, AddWithoutAValidMacGivesNoUploadElement) {
    // The invalid MACs are empty, too few groups, a MAC with trailing text, and an address; each
    // must leave only a delete of the upload element while the download element is still added.
    for (const char* mac : {"", "00-00-00-00-00", "02-00-00-00-01-0b -j DROP", "10.200.0.5"}) {
        fake.clear();
        // The return value is not checked here; only the set batch's first input is, and at()
        // fails the test if no set batch ran.
        client_rules_add("10.200.0.5", mac, "1kbit", "1kbit", "0xd", "0x426b", 0);
        EXPECT_EQ(
            "del HS_UP_LAN 10.200.0.5\nadd HS_DOWN 10.200.0.5 packets 0 bytes 0 skbprio 1:d\n",
            of_tool(fake.inputs(), SETS).at(0).second)
            << mac;
    }
}

// A whitelisted device's accepts: an address whitelisted alone passes both
// ways; a device whitelisted by its MAC passes from that MAC at its address
// (one MAC an address: another one's goes first) and to its address. Each
// acceptance is counted, and only the last refusal takes the elements out.
TEST_F(ClientRulesTest, DeviceAcceptsBindTheirMacAndAreCounted) {
    // The steps share state and run in order, so each expectation depends on the counts the
    // earlier steps left. The first address-only refusal runs nothing because the address was
    // accepted twice. Replacing the MAC deletes the old upload element before adding the new one.
    const std::string other = "02-00-00-00-01-0C";
    const struct {
        const char* name;
        std::function<void()> change;
        const char* sets;  // nullptr: nothing runs
    } steps[] = {
        {"an address alone", [] { client_rules_add("10.200.0.30", "", "", "", "", "", 1); },
         "add HS_DEVICES 10.200.0.30\n"},
        {"the same address again", [] { client_rules_add("10.200.0.30", "", "", "", "", "", 1); },
         nullptr},
        {"its first refusal", [] { client_rules_remove("10.200.0.30", "", "", "", "", 1); },
         nullptr},
        {"its second refusal", [] { client_rules_remove("10.200.0.30", "", "", "", "", 1); },
         "del HS_DEVICES 10.200.0.30\n"},
        {"a MAC at the address", [] { client_rules_add("10.200.0.30", MAC, "", "", "", "", 1); },
         "del HS_DEV_UP_LAN 10.200.0.30\nadd HS_DEV_UP_LAN 10.200.0.30,02:00:00:00:01:0b\n"
         "add HS_DEV_DOWN 10.200.0.30\n"},
        {"the same MAC again", [] { client_rules_add("10.200.0.30", MAC, "", "", "", "", 1); },
         nullptr},
        {"another MAC there", [&] { client_rules_add("10.200.0.30", other, "", "", "", "", 1); },
         "del HS_DEV_UP_LAN 10.200.0.30\nadd HS_DEV_UP_LAN 10.200.0.30,02:00:00:00:01:0c\n"
         "add HS_DEV_DOWN 10.200.0.30\n"},
        {"the displaced MAC refused",
         [] { client_rules_remove("10.200.0.30", "", "", "", "", 1, MAC); }, nullptr},
        {"the address alone, not the MAC, refused",
         [] { client_rules_remove("10.200.0.30", "", "", "", "", 1); },
         "del HS_DEVICES 10.200.0.30\n"},
        {"the MAC there refused",
         [&] { client_rules_remove("10.200.0.30", "", "", "", "", 1, other); },
         "del HS_DEV_UP_LAN 10.200.0.30\ndel HS_DEV_DOWN 10.200.0.30\n"},
        {"a MAC at a guest address",
         [] { client_rules_add("192.168.55.9", MAC, "", "", "", "", 1); },
         "del HS_DEV_UP_GUEST 192.168.55.9\nadd HS_DEV_UP_GUEST 192.168.55.9,02:00:00:00:01:0b\n"
         "add HS_DEV_DOWN 192.168.55.9\n"},
        {"a MAC accepted by an earlier run (not counted here) refused",
         [] { client_rules_remove("10.200.0.31", "", "", "", "", 1, MAC); },
         "del HS_DEV_UP_LAN 10.200.0.31\ndel HS_DEV_DOWN 10.200.0.31\n"},
        {"a MAC that is no MAC",
         [] { client_rules_add("10.200.0.32", "02-00-00-00-01", "", "", "", "", 1); }, nullptr},
    };
    for (const auto& step : steps) {
        fake.clear();
        step.change();
        // A null sets field becomes an empty list, so such steps require that neither tool ran at
        // all.
        const Inputs expected = step.sets ? Inputs{{SETS, step.sets}} : Inputs{};
        EXPECT_EQ(expected, fake.inputs()) << step.name;
    }

    // Clearing first lets the final check prove that the rejected inputs below ran no command.
    fake.clear();
    // A MAC given where an address belongs, in either form, and an address with trailing shell
    // text are all refused with false.
    EXPECT_FALSE(client_rules_add("aa:bb:cc:dd:ee:ff", "", "", "", "", "", 1));
    EXPECT_FALSE(client_rules_remove("AA-BB-CC-DD-EE-FF", "", "", "", "", 1));
    EXPECT_FALSE(client_rules_add("10.200.0.5;reboot", MAC, "1k", "1k", "0xd", "0x426b", 0));
    EXPECT_TRUE(fake.commands().empty());
}

// One listing tells what an earlier run left: logged-in clients (either
// element) and devices; other sets' elements are nobody's.
TEST_F(ClientRulesTest, LearningListsTheSetsOnce) {
    fake.script_output(SAVE, LISTING);
    const HeldClients held = client_rules_learn_all();
    EXPECT_EQ((std::vector<std::string>{"10.200.0.5", "10.200.0.6"}), held.logged_in);
    EXPECT_EQ((std::vector<HeldDevice>{{"10.200.0.30", ""}, {"10.200.0.31", "02:00:00:00:01:1f"}}),
              held.devices);
    // The whole learn runs the single ipset save.
    EXPECT_EQ(std::vector<std::string>{SAVE}, fake.commands());
    // The listed devices were accepted once: one refusal takes each.
    fake.clear();
    // One refusal is enough for each learned device; the second gives the MAC with dashes and
    // uppercase letters, yet it matches the colon form read from the listing.
    client_rules_remove("10.200.0.30", "", "", "", "", 1);
    client_rules_remove("10.200.0.31", "", "", "", "", 1, "02-00-00-00-01-1f");
    EXPECT_EQ((Inputs{{SETS, "del HS_DEVICES 10.200.0.30\n"},
                      {SETS, "del HS_DEV_UP_LAN 10.200.0.31\ndel HS_DEV_DOWN 10.200.0.31\n"}}),
              fake.inputs());

    // With the save made to fail, learning reports no logged-in clients, and no address is treated
    // as known absent.
    fake.reset();
    fake.script(SAVE, ScriptedResult{0, "", false, true});
    EXPECT_TRUE(client_rules_learn_all().logged_in.empty());
    EXPECT_FALSE(client_rules_known_absent("10.200.0.9")) << "nothing could be listed";
}

// Whether a client's rules stand is answered from what is known, never
// from a guess: before a listing, after a failed change, with another MAC
// or another class the answer is no.
TEST_F(ClientRulesTest, RulesInPlaceOnlyWhenBothElementsAreKnownToStand) {
    // Before any listing both queries answer no: an unknown address counts neither as in place nor
    // as absent.
    EXPECT_FALSE(client_rules_in_place("10.200.0.5", MAC, "0xd", "0x426b")) << "nothing known yet";
    EXPECT_FALSE(client_rules_known_absent("10.200.0.9")) << "nothing known yet";
    learn(LISTING);
    EXPECT_TRUE(client_rules_in_place("10.200.0.5", MAC, "0xd", "0x426b"));
    // Still in place with the colon form of the MAC and another upload mark: the listing records
    // the MAC and the class (skbprio 1:d) but no upload mark.
    EXPECT_TRUE(client_rules_in_place("10.200.0.5", "02:00:00:00:01:0b", "0xd", "0x4270"));
    EXPECT_FALSE(client_rules_in_place("10.200.0.5", "02-00-00-00-01-0C", "0xd", "0x426b"))
        << "another MAC";
    EXPECT_FALSE(client_rules_in_place("10.200.0.5", MAC, "0xe", "0x426b")) << "another class";
    // An empty MAC never matches a learned upload element.
    EXPECT_FALSE(client_rules_in_place("10.200.0.5", "", "0xd", "0x426b"));
    EXPECT_FALSE(client_rules_in_place("10.200.0.6", MAC, "0xe", "0x426c")) << "no upload element";
    EXPECT_FALSE(client_rules_in_place("10.200.0.30", MAC, "0x1c", "0x4276")) << "a device";
    EXPECT_FALSE(client_rules_in_place("10.200.0.5; x", MAC, "0xd", "0x426b"));
    EXPECT_TRUE(client_rules_known_absent("10.200.0.9"));
    EXPECT_FALSE(client_rules_known_absent("10.200.0.6"));

    // Successful add and remove update what is known without another listing: the rules are in
    // place after the add, absent after the remove.
    client_rules_add("10.200.0.6", MAC, "1kbit", "1kbit", "0xe", "0x426c", 0);
    EXPECT_TRUE(client_rules_in_place("10.200.0.6", MAC, "0xe", "0x426c"));
    client_rules_remove("10.200.0.6", "", "", "0xe", "0x426c", 0);
    EXPECT_FALSE(client_rules_in_place("10.200.0.6", MAC, "0xe", "0x426c"));
    EXPECT_TRUE(client_rules_known_absent("10.200.0.6"));

    fake.script_status(SETS, 1);
    client_rules_add("10.200.0.6", MAC, "1kbit", "1kbit", "0xe", "0x426c", 0);
    EXPECT_FALSE(client_rules_in_place("10.200.0.6", MAC, "0xe", "0x426c")) << "not applied";
    EXPECT_FALSE(client_rules_in_place("10.200.0.5", MAC, "0xd", "0x426b")) << "nothing known";
    EXPECT_FALSE(client_rules_known_absent("10.200.0.9"));
}

// The down rate holds a newline, the up rate shell text and the up mark a newline; only the set
// batch may run, still with class 1:d from the valid down mark.
TEST_F(ClientRulesTest, ValuesFromOutsideCannotAddLinesToABatch) {
    client_rules_add("10.200.0.5", MAC, "1kbit\nfilter del dev br-lan parent 1: prio 1", "$(halt)",
                     "0xd", "0x426b\n-F", 0);
    const Inputs inputs = by_tool(fake.inputs());
    // Asserting a single input stops the test before indexing if any tc batch ran.
    ASSERT_EQ(1u, inputs.size());
    EXPECT_EQ(
        "add HS_UP_LAN 10.200.0.5,02:00:00:00:01:0b packets 0 bytes 0\n"
        "add HS_DOWN 10.200.0.5 packets 0 bytes 0 skbprio 1:d\n",
        inputs[0].second);
    // A mark that is not a whole number names no class: the download passes
    // and is counted, unshaped.
    fake.clear();
    // Here only the down mark is invalid: skbprio is dropped and no class is added, but the police
    // filter still goes in, with burst 0 for 1kbit as PoliceBurst expects.
    client_rules_add("10.200.0.5", MAC, "1kbit", "1kbit", "0xd\nclass del", "0x426b", 0);
    EXPECT_EQ(
        (Inputs{{SETS,
                 "add HS_UP_LAN 10.200.0.5,02:00:00:00:01:0b packets 0 bytes 0\n"
                 "add HS_DOWN 10.200.0.5 packets 0 bytes 0\n"},
                {TC_BATCH, police("add", "br-lan", "100:5:", "10.200.0.5", "1kbit", 0, "0x426b")}}),
        by_tool(fake.inputs()));
}

// Throttling replaces the class and police filter at 512kbit with burst 96. Releasing restores the
// session's own 2048kbit class and 1000kbit filter with burst 187. Neither touches the sets.
TEST_F(ClientRulesTest, ThrottleAndReleaseChangeOnlyTheClientsClassAndPoliceFilter) {
    std::optional<SlotId> slot = session_login("u", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-FF",
                                               "2048kbit", "1000kbit", 0, 0, 0, 0, "N/A");
    // The marks are checked before use because the expected lines are written with 0xd and 0x426b.
    ASSERT_TRUE(slot);
    const Session s = *session_copy(slot);
    ASSERT_EQ("0xd", s.download_mark);
    ASSERT_EQ("0x426b", s.upload_mark);
    const struct {
        void (*operation)(const Session&);
        std::string changes;
    } cases[] = {
        {client_rules_throttle,
         "class replace dev br-lan parent 1:0 classid 1:0xd htb rate 512kbit ceil 512kbit\n" +
             police("replace", "br-lan", "100:5:", "10.200.0.5", "512kbit", 96, "0x426b")},
        {client_rules_release_throttle,
         "class replace dev br-lan parent 1:0 classid 1:0xd htb rate 2048kbit ceil 2048kbit\n" +
             police("replace", "br-lan", "100:5:", "10.200.0.5", "1000kbit", 187, "0x426b")},
    };
    for (const auto& c : cases) {
        // reset rather than clear, so nothing scripted or recorded by the login carries into the
        // case.
        fake.reset();
        c.operation(s);
        EXPECT_EQ((Inputs{{TC_BATCH, c.changes}}), fake.inputs());
    }
}

}  // namespace
