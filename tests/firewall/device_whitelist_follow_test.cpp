#include "firewall/device_whitelist_follow.h"

#include <gtest/gtest.h>

#include <mutex>

#include "firewall/captive_plan.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

using Calls = std::vector<std::string>;

class DeviceWhitelistFollowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taking the remembered plan empties it, so following a file acts only on a plan this test
        // remembered.
        captive_plan_take_remembered();
        set_client_rules_observer([this](const ClientRulesCall& call) {
            calls.push_back(call.operation + " " + call.address + " " +
                            std::to_string(call.whitelisted) + " " + call.mac);
        });
    }
    void TearDown() override {
        set_client_rules_observer(nullptr);
        captive_plan_take_remembered();
        // The whitelist is shared, so changes happen under its mutex; the while loop removes every
        // entry for a MAC until find returns null.
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        for (const char* mac : {"aa:bb:cc:dd:ee:01", "aa:bb:cc:dd:ee:02", "aa:bb:cc:dd:ee:03"}) {
            while (DeviceWhitelistEntry* entry = device_whitelist_find(mac)) {
                device_whitelist_remove(entry);
            }
        }
    }

    // The chains as DoNAT left them for this file, with the portal having
    // seen the first MAC at 10.200.0.50.
    void installed(const std::vector<std::string>& addresses,
                   const std::vector<std::string>& macs) {
        CaptivePlan plan;
        plan.device_addresses = addresses;
        plan.device_macs = macs;
        captive_plan_remember(plan);
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        for (const std::string& mac : macs) device_whitelist_add(mac, "");
        // at(0) requires at least one MAC; only the first gets a seen address.
        device_whitelist_find(macs.at(0))->address = "10.200.0.50";
    }

    std::string address_of(const std::string& mac) {
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        DeviceWhitelistEntry* entry = device_whitelist_find(mac);
        // "(none)" tells a missing entry apart from an entry whose address is empty.
        return entry == nullptr ? "(none)" : entry->address;
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    Calls calls;
};

// A device taken off the list is captive at once; one put on it passes.
TEST_F(DeviceWhitelistFollowTest, RulesFollowTheNewFileAtOnce) {
    installed({"10.200.3.1", "10.200.3.2"}, {"aa:bb:cc:dd:ee:01", "aa:bb:cc:dd:ee:02"});
    device_whitelist_follow(dir.write("devwhitelist.txt",
                                      "#tag\n10.200.3.2\n10.200.3.3\nAA-BB-CC-DD-EE-02\n"
                                      "aa:bb:cc:dd:ee:03\n"));
    EXPECT_EQ((Calls{"remove 10.200.3.1 1 ", "add 10.200.3.3 1 ",
                     "remove 10.200.0.50 1 aa:bb:cc:dd:ee:01"}),
              calls);
    EXPECT_EQ("(none)", address_of("aa:bb:cc:dd:ee:01"));
    EXPECT_EQ("", address_of("aa:bb:cc:dd:ee:02"));
    EXPECT_EQ("", address_of("aa:bb:cc:dd:ee:03"));
    EXPECT_TRUE(fake.logged_containing("REMOVED MAC 'aa:bb:cc:dd:ee:01' FROM WHITELIST"));
    EXPECT_TRUE(fake.logged_containing("ADDED MAC 'aa:bb:cc:dd:ee:03' IN WHITELIST"));
    const CaptivePlan now = *captive_plan_take_remembered();
    EXPECT_EQ((std::vector<std::string>{"10.200.3.2", "10.200.3.3"}), now.device_addresses);
    EXPECT_EQ((std::vector<std::string>{"aa:bb:cc:dd:ee:02", "aa:bb:cc:dd:ee:03"}),
              now.device_macs);
}

TEST_F(DeviceWhitelistFollowTest, WithoutTheChainsOrTheFileNothingChanges) {
    // Following before any plan is remembered changes nothing; following a missing file afterwards
    // changes nothing either.
    device_whitelist_follow(dir.write("devwhitelist.txt", "10.200.3.3\naa:bb:cc:dd:ee:03\n"));
    installed({"10.200.3.1"}, {"aa:bb:cc:dd:ee:01"});
    device_whitelist_follow(dir.file("missing.txt"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ("(none)", address_of("aa:bb:cc:dd:ee:03"));
    EXPECT_EQ("10.200.0.50", address_of("aa:bb:cc:dd:ee:01"));
}

TEST_F(DeviceWhitelistFollowTest, AnAddressLeasedToAnotherDeviceLosesTheWhitelistedAccepts) {
    installed({}, {"aa:bb:cc:dd:ee:01"});
    device_whitelist_address_leased("10.200.0.50", "AA-BB-CC-DD-EE-01");
    device_whitelist_address_leased("10.200.0.51", "02-00-00-00-09-09");
    EXPECT_TRUE(calls.empty()) << "its own lease, or another address";
    EXPECT_EQ("10.200.0.50", address_of("aa:bb:cc:dd:ee:01"));
    // Leasing the same address to another MAC removes the whitelisted accepts there and empties
    // the entry's address while keeping the entry.
    device_whitelist_address_leased("10.200.0.50", "02-00-00-00-09-09");
    EXPECT_EQ((Calls{"remove 10.200.0.50 1 aa:bb:cc:dd:ee:01"}), calls);
    EXPECT_EQ("", address_of("aa:bb:cc:dd:ee:01"));
}

}  // namespace
