/*
 * Tests how the WAN description and device information are built from scripted "uci -q get"
 * answers and one public-address download. The fixture's RecordingEnv answers each command from a
 * script and records the commands run, and ScopedEnv puts it in use for the test's lifetime. Each
 * case seeds answers, runs wan_describe or device_info_refresh, then reads the stored result
 * through its getter.
 */
#include <gtest/gtest.h>

#include "core/daemon_state.h"
#include "core/deployment.h"
#include "core/device_info.h"
#include "core/wan_description.h"
#include "recording_env.h"

namespace {

class WanInfoTest : public ::testing::Test {
  protected:
    // Scripted answers carry the trailing newline that uci prints, so the code under test must
    // strip it.
    void uci(const std::string& key, const std::string& value) {
        fake.script_output("uci -q get " + key, value + "\n");
    }
    // Scripts the answer that the code reports as "Unavailable" rather than as a value.
    void unreadable(const std::string& key) {
        fake.script("uci -q get " + key, ScriptedResult{0, "", false, true});
    }

    // Declared before scoped, so the fake exists before ScopedEnv takes it and outlives it on
    // teardown.
    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(WanInfoTest, DescriptionPerProtocol) {
    struct Case {
        const char* name;
        // Keys not listed are left unscripted for that case.
        std::vector<std::pair<std::string, std::string>> values;  // value "?" = unreadable
        WanDescription expected;
    };
    // The six slots are the protocol, then five values each with a leading space; an empty value
    // shows as "!empty!!", and one unreadable value makes it " Unavailable" and leaves the later
    // slots as " ".
    const Case cases[] = {
        {"pppoe with empty password",
         {{"proto", "pppoe"}, {"username", "joe"}, {"password", ""}},
         {"pppoe", " joe", " !empty!!", " ", " ", " "}},
        {"static",
         {{"proto", "static"},
          {"ipaddr", "1.2.3.4"},
          {"netmask", "255.0.0.0"},
          {"gateway", "1.0.0.1"}},
         {"static", " 1.2.3.4", " 255.0.0.0", " 1.0.0.1", " ", " "}},
        {"static with unreadable netmask stops",
         {{"proto", "static"}, {"ipaddr", "1.2.3.4"}, {"netmask", "?"}},
         {"static", " 1.2.3.4", " Unavailable", " ", " ", " "}},
        {"dhcp",
         {{"proto", "dhcp"}, {"ifname", "eth1"}, {"is_rndis", ""}},
         {"dhcp", " !empty!!", " eth1", " !empty!!", " !empty!!", " !empty!!"}},
        {"dhcp over rndis",
         {{"proto", "dhcp"}, {"ifname", "usb0"}, {"is_rndis", "yes"}},
         {"rndis", " !empty!!", " usb0", " !empty!!", " !empty!!", " !empty!!"}},
        {"modem",
         {{"proto", "3g"},
          {"apn", "net"},
          {"device", "/dev/ttyUSB0"},
          {"username", ""},
          {"password", ""},
          {"pincode", "1234"}},
         {"3g", " net", " /dev/ttyUSB0", " !empty!!", " !empty!!", " 1234"}},
        {"unknown protocol", {{"proto", "wireguard"}}, {"wireguard", " ", " ", " ", " ", " "}},
        {"empty protocol", {{"proto", ""}}, {"Unavailable", " ", " ", " ", " ", " "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's answers and recorded commands so that no case sees another's
        // script.
        fake.reset();
        // Seeding "old" and "x" proves that wan_describe overwrites every slot, including those it
        // leaves as " ".
        set_wan_description({"old", "x", "x", "x", "x", "x"});
        for (const auto& [key, value] : c.values) {
            if (value == "?")
                unreadable("network.wan." + key);
            else
                uci("network.wan." + key, value);
        }
        wan_describe();
        EXPECT_EQ(c.expected, wan_description());
    }
}

TEST_F(WanInfoTest, LedSwitchedOnForRndisAndModems) {
    uci("network.wan.proto", "qmi");
    wan_describe();
    // For these protocols the LED write is the last command wan_describe runs.
    EXPECT_EQ("echo 1 > /sys/class/leds/gl-mifi:green:net/brightness", fake.commands().back());
}

TEST_F(WanInfoTest, SlotsAreCutAt79Characters) {
    uci("network.wan.proto", "pppoe");
    uci("network.wan.username", std::string(100, 'u'));
    wan_describe();
    // A slot holds at most 79 characters: the leading space plus 78 of the 100 characters given.
    EXPECT_EQ(" " + std::string(78, 'u'), wan_description()[1]);
}

TEST_F(WanInfoTest, DeviceInformationWithPlaceholders) {
    // The download of the public address is expected as the first command of each refresh.
    const std::string wget = std::string("wget -q -T 3 -O - ") + PUBLIC_IP_ECHO_URL;
    Settings settings;
    settings.autostart = 1;
    settings.max_inactive_time = "600";
    settings.dns_web_filter_ip = "9.9.9.9";

    uci("dhcp.lan.dhcp_option", "");
    uci("wireless.default_radio0.disabled", "0");
    uci("wireless.default_radio0.ssid", "Cafe");
    unreadable("wireless.guest0.ssid");
    uci("wireless.guest0.key", "");
    // With no answer scripted for the download, the public address becomes "Unavailable".
    device_info_refresh(settings);
    DeviceInfo info = device_info();
    EXPECT_EQ("Unavailable", info.public_address);
    EXPECT_EQ("10.200.0.1", info.lan_dns_option);
    EXPECT_EQ("0", info.radio_disabled);
    EXPECT_EQ("Unavailable", info.guest_radio_disabled);
    EXPECT_EQ("Cafe", info.ssid);
    EXPECT_EQ("Unavailable", info.guest_ssid);
    EXPECT_EQ("!empty!!", info.guest_key);
    EXPECT_EQ(1, info.autostart);
    // The text "600" from the settings is parsed into the daemon state as a number, not kept in
    // DeviceInfo.
    EXPECT_EQ(600, daemon_state().max_inactive_time);
    EXPECT_EQ("9.9.9.9", info.dns_web_filter_ip);
    EXPECT_EQ(wget, fake.commands().front());

    fake.reset();
    // The trailing newline of the downloaded address is dropped.
    fake.script_output(wget, "198.51.100.7\n");
    unreadable("dhcp.lan.dhcp_option");
    unreadable("wireless.guest0.key");
    device_info_refresh(settings);
    info = device_info();
    EXPECT_EQ("198.51.100.7", info.public_address);
    EXPECT_EQ("Unavailable", info.lan_dns_option);
    EXPECT_EQ("Unavailable", info.guest_key);
}

}  // namespace
