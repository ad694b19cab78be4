// The Wi-Fi settings record against the recording environment and a fake
// group of access points: what reaches uci, the files and the router.
#include "controller/sctrl_wifi_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "controller/sctrl_dhcp_option.h"
#include "controller/sctrl_group.h"
#include "controller/sctrl_radio.h"
#include "controller/sctrl_records.h"
#include "controller/sctrl_walled_garden.h"
#include "core/daemon_state.h"
#include "core/device_info.h"
#include "core/restart.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

using Commands = std::vector<std::string>;

// The own_mac hook returns this MAC, and records addressed to it are applied on this AP.
const std::string OWN_MAC = "02-00-00-00-00-01";
// The forward hook reports success only for this MAC.
const std::string OTHER_MAC = "02-00-00-00-00-02";
// This is the exact command the radio reader runs. The output scripted in SetUp names two phys, so
// every per-radio command below comes in pairs, for radio 0 and radio 1.
const std::string LIST_RADIOS = "ls -l /sys/class/ieee80211 |  awk '{print $9}' | grep -o 'phy.*'";

// Builds the exact uci read command that the recorded commands are compared against.
std::string get(const std::string& key) { return "uci -q get " + key; }
// Builds the exact uci write command; its output is discarded.
std::string set(const std::string& assignment) {
    return "uci set " + assignment + " > /dev/null 2>&1";
}

// config.ini as each test finds it. The configuration test expects every key to be rewritten in
// place, keeping the "key = value ;" form.
const std::string CONFIG =
    "[configuration]\n\nmax_inactive_time = 900 ;\nautostart = 0 ;\nenabled_https_redir = 0 ;\n"
    "dns_web_filtering = 0 ;\ndns_web_filter_ip = 203.0.113.53 ;\nauto_update = 1 ;\n";
// The DNS filter's server line starts commented out; turning the filter on uncomments it and puts
// in the new address.
const std::string DNSMASQ = "domain-needed\n#server=203.0.113.53\naddress=/ap/10.200.0.1\n";
// The group blocks come before the marker line and the custom list after it; every walled-garden
// write has to keep the side it does not change.
const std::string OLD_GARDEN =
    "#GOOGLE\ngoogle.com\n\n#TOLVARINMESH\nhotspot.example\n\n#########\n*.shop.example\n"
    "10.1.2.3\n";

class WifiSettingsTest : public ::testing::Test {
  protected:
    // The radio count is fixed by the first read in the process, so that read happens here, before
    // the fake is reset for the test itself.
    void SetUp() override {
        // Two radios; the count is fixed by the first read of the process.
        fake.script_output(LIST_RADIOS, "phy0\nphy1\n");
        sctrl_read_radio_info();
        ASSERT_EQ(2, sctrl_radio_count());
        fake.reset();

        SctrlGroupHooks group;
        // Reads the member flag, so each case can decide whether this AP is the master.
        group.is_master = [this] { return master; };
        group.own_mac = [] { return OWN_MAC; };
        // Records the MAC and the raw record text that would be forwarded. It returns true only
        // for OTHER_MAC, yet the test still expects a forward to a MAC that is unknown there.
        group.forward_to_ap = [this](const std::string& mac, const std::string& record) {
            forwarded.push_back(mac + " " + record);
            return mac == OTHER_MAC;
        };
        // The expected effects show that local handling pauses reporting first and resumes it
        // last.
        group.set_reporting = [this](bool on) { effects.push_back(on ? "report" : "pause"); };
        install_sctrl_group_hooks(group);

        // The settings paths are shared by the whole process. They are saved here for TearDown and
        // pointed at the temporary directory.
        SctrlSettingsPaths& paths = sctrl_settings_paths();
        saved_paths = paths;
        paths.whitelist = dir.write("whitelist.txt", OLD_GARDEN);
        // The groups file is only named here. It is missing unless a test writes it, and the
        // walled-garden test relies on that to check the missing-file log.
        paths.garden_groups = dir.file("garden_groups.txt");
        paths.config = dir.write("config.ini", CONFIG);
        paths.dnsmasq_conf = dir.write("dnsmasq.conf", DNSMASQ);
        // The in-memory whitelist text has to match the file, because group flags and the custom
        // list are read from the text.
        set_whitelist_text(OLD_GARDEN);

        saved_hooks = sctrl_settings_hooks();
        SctrlSettingsHooks hooks;
        // The same lambda also goes into the restart hooks, so an orderly exit records "undo nat"
        // through the same path.
        hooks.undo_nat = [this] { effects.push_back("undo nat"); };
        // The update's exit takes the chains down through the orderly exit.
        RestartHooks steps;
        steps.undo_nat = hooks.undo_nat;
        install_restart_hooks(steps);
        hooks.reboot = [this] { effects.push_back("reboot"); };
        // The update hooks read fixture members, so each case of the reboot and update table can
        // choose availability, command and latest version.
        hooks.update_available = [this] { return update_available; };
        hooks.update_command = [this] { return update_command; };
        // Records each call, so the table can show whether the latest version was queried at all.
        hooks.latest_version = [this] {
            effects.push_back("latest version");
            return latest;
        };
        install_sctrl_settings_hooks(hooks);
        // With the hotspot on, the reboot and restart paths are expected to undo NAT first; the
        // reboot table's case with the hotspot off has no "undo nat".
        daemon_state().hotspot_enabled = 1;
        settings_make_current(std::make_shared<Settings>());
    }
    void TearDown() override {
        // Puts back every process-wide hook, path and flag the fixture changed, so later suites
        // see the defaults.
        install_sctrl_group_hooks(SctrlGroupHooks{});
        sctrl_settings_paths() = saved_paths;
        install_sctrl_settings_hooks(saved_hooks);
        install_restart_hooks({});
        daemon_state().hotspot_enabled = 0;
        settings_make_current(nullptr);
        set_whitelist_text("");
        set_device_info(DeviceInfo{});
    }

    // The record as it comes off the link, handled; the commands start afresh.
    void handle(SctrlWifiSettings settings) {
        // Clears the commands and effects, so each check sees only this record's handling.
        fake.clear();
        effects.clear();
        // Builds the record text, parses it with a trailing NUL as off the link, and passes both
        // forms on. The raw text is what a forward carries.
        std::optional<std::string> text = sctrl_build_wifi_settings(settings);
        ASSERT_TRUE(text);
        std::optional<SctrlRecord> record = sctrl_parse_record(*text + '\0');
        ASSERT_TRUE(record);
        sctrl_on_wifi_settings(*record, *text);
    }
    // A record addressed to this AP with every other field unset, so only the fields a test sets
    // take effect.
    static SctrlWifiSettings own() {
        SctrlWifiSettings settings;
        settings.ap_mac = OWN_MAC;
        return settings;
    }
    // The commands before the Wi-Fi commit (all of them without one).
    Commands before_commit() const {
        Commands all = fake.commands();
        auto commit =
            std::find(all.begin(), all.end(), "uci commit wireless && wifi > /dev/null 2>&1");
        return Commands(all.begin(), commit);
    }
    bool ran(const std::string& command) const {
        Commands all = fake.commands();
        return std::find(all.begin(), all.end(), command) != all.end();
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    TempDir dir;
    bool master = false;
    bool update_available = false;
    std::string update_command;
    std::optional<std::string> latest;
    std::vector<std::string> forwarded, effects;
    SctrlSettingsPaths saved_paths;
    SctrlSettingsHooks saved_hooks;
};

// Only the master forwards a record for another AP, and neither role applies it locally: even with
// reboot "1" no commands run and no effects occur.
TEST_F(WifiSettingsTest, ARecordForAnotherApIsForwardedByTheMasterOnly) {
    const struct {
        bool master;
        std::optional<std::string> mac;
        bool forwarded;
    } cases[] = {
        {true, OTHER_MAC, true},
        {true, "02-00-00-00-00-09", true},  // unknown there: the group drops it
        {false, OTHER_MAC, false},
        {true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        master = c.master;
        forwarded.clear();
        SctrlWifiSettings settings;
        settings.ap_mac = c.mac;
        settings.default_ssid = "Elsewhere";
        settings.reboot = "1";
        handle(settings);
        const std::string text = *sctrl_build_wifi_settings(settings);
        EXPECT_EQ(c.forwarded ? Commands{*c.mac + " " + text} : Commands{}, forwarded);
        EXPECT_EQ(Commands{}, fake.commands());
        EXPECT_EQ(Commands{}, effects);
    }
}

// Each radio's SSID is read and then written, radio 0 before radio 1. The single commit comes
// fifth, after which the radio list is read again and the handler waits. The three files are left
// alone.
TEST_F(WifiSettingsTest, SsidAloneChangesEveryRadioCommitsWaitsAndRereads) {
    SctrlWifiSettings settings = own();
    settings.default_ssid = "Cafe";
    handle(settings);
    EXPECT_EQ((Commands{
                  get("wireless.default_radio0.ssid"),
                  set("wireless.default_radio0.ssid=\"Cafe\""),
                  get("wireless.default_radio1.ssid"),
                  set("wireless.default_radio1.ssid=\"Cafe\""),
              }),
              before_commit());
    const Commands all = fake.commands();
    ASSERT_GT(all.size(), 5u);
    EXPECT_EQ("uci commit wireless && wifi > /dev/null 2>&1", all[4]);
    EXPECT_TRUE(ran(LIST_RADIOS));  // the radio block read again
    // The wait after the commit: 15000 ms in one or more sleeps.
    EXPECT_EQ(15000u, fake.slept_ms());
    EXPECT_EQ((Commands{"pause", "report"}), effects);
    EXPECT_EQ(CONFIG, dir.read("config.ini"));
    EXPECT_EQ(DNSMASQ, dir.read("dnsmasq.conf"));
    EXPECT_EQ(OLD_GARDEN, dir.read("whitelist.txt"));

    // The same name again changes nothing: no commit, no wait.
    fake.script_output(get("wireless.default_radio0.ssid"), "Cafe\n");
    fake.script_output(get("wireless.default_radio1.ssid"), "Cafe\n");
    handle(settings);
    EXPECT_FALSE(ran("uci commit wireless && wifi > /dev/null 2>&1"));
    EXPECT_EQ(0u, fake.slept_ms());
}

TEST_F(WifiSettingsTest, OpenGuestNetworkDeletesTheKeyOnlyWhenItWasEncrypted) {
    // Each encryption read is scripted twice: the first handling reads "psk2", the second reads
    // "none".
    for (const char* radio : {"0", "1"}) {
        const std::string key = std::string("wireless.guest") + radio + ".encryption";
        fake.script_output(get(key), "psk2\n");
        fake.script_output(get(key), "none\n");
    }
    SctrlWifiSettings settings = own();
    // A guest key of "0" asks for an open guest network.
    settings.guest_key = "0";
    handle(settings);
    EXPECT_EQ((Commands{
                  get("wireless.guest0.encryption"),
                  set("wireless.guest0.encryption=\"none\""),
                  "uci delete wireless.guest0.key > /dev/null 2>&1",
                  get("wireless.guest1.encryption"),
                  set("wireless.guest1.encryption=\"none\""),
                  "uci delete wireless.guest1.key > /dev/null 2>&1",
              }),
              before_commit());
    EXPECT_TRUE(ran("uci commit wireless && wifi > /dev/null 2>&1"));
    // An open guest network is recorded in the device info as this marker, not as an empty key.
    EXPECT_EQ("!empty!!", device_info().guest_key);

    // The encryption already reads "none", so only the two reads happen: there is no set, no
    // delete and no commit.
    handle(settings);
    EXPECT_EQ((Commands{get("wireless.guest0.encryption"), get("wireless.guest1.encryption")}),
              fake.commands());

    settings.guest_key = "new secret";
    handle(settings);
    EXPECT_TRUE(ran(set("wireless.guest0.key=\"new secret\"")));
    EXPECT_TRUE(ran(set("wireless.guest1.encryption=\"psk2\"")));
    EXPECT_EQ("new secret", device_info().guest_key);
}

TEST_F(WifiSettingsTest, ChannelsAndPowersGoToTheirRadiosByPosition) {
    SctrlWifiSettings settings = own();
    // Entries apply by position. In the channels, radio 0 gets 36, the empty entry leaves radio 1
    // alone, and 11 has no third radio to go to. In the powers, radio 0 is skipped and radio 1
    // gets 20.
    settings.channels = "36,,11";
    settings.tx_powers = ",20";
    handle(settings);
    EXPECT_EQ((Commands{
                  get("wireless.radio0.channel"),
                  set("wireless.radio0.channel=\"36\""),
                  get("wireless.radio1.txpower"),
                  set("wireless.radio1.txpower=\"20\""),
              }),
              before_commit());
    EXPECT_TRUE(ran("uci commit wireless && wifi > /dev/null 2>&1"));
}

// Each value is quoted as one uci value, so the expected strings pin the exact quoting per field.
// Every recorded command that contains "reboot" has to be one of those writes, and no reboot
// effect appears.
TEST_F(WifiSettingsTest, HostileValuesReachUciAsData) {
    SctrlWifiSettings settings = own();
    settings.default_ssid = "x\"; reboot; \"";
    settings.guest_key = "$(reboot)";
    settings.channels = "1;reboot";
    settings.default_radio_disabled = "0 && reboot";
    handle(settings);
    Commands sets = {set("wireless.radio0.channel=\"1;reboot\"")};
    for (const std::string radio : {"0", "1"}) {
        sets.push_back(set("wireless.default_radio" + radio + ".ssid='x\"; reboot; \"'"));
        sets.push_back(set("wireless.default_radio" + radio + ".disabled='0 && reboot'"));
        sets.push_back(set("wireless.guest" + radio + ".key='$(reboot)'"));
    }
    for (const std::string& command : sets) EXPECT_TRUE(ran(command)) << command;
    for (const std::string& command : fake.commands()) {
        if (command.find("reboot") == std::string::npos) continue;
        EXPECT_TRUE(std::find(sets.begin(), sets.end(), command) != sets.end()) << command;
    }
    EXPECT_EQ((Commands{"pause", "report"}), effects);
}

// Requesting the stored servers again, or the address the AP reports for an empty option, changes
// nothing. A different list writes the option and ra_management, commits dhcp, and restarts the
// router between the pause and the report.
TEST_F(WifiSettingsTest, DnsServersChangeOnlyWhenDifferentAndThenTheRouterRestarts) {
    const struct {
        ScriptedResult stored;
        std::string servers;
        bool changed;
    } cases[] = {
        {{0, "6,8.8.8.8\n"}, "8.8.8.8", false},
        {{0, "\n"}, "10.200.0.1", false},  // what this AP reports for an empty option
        {{0, "6,8.8.8.8\n"}, "1.1.1.1,9.9.9.9", true},
    };
    for (const auto& c : cases) {
        fake.reset();
        fake.script(get("dhcp.lan.dhcp_option"), c.stored);
        SctrlWifiSettings settings = own();
        settings.dns_servers = c.servers;
        handle(settings);
        EXPECT_EQ(c.changed, ran(set("dhcp.lan.dhcp_option=\"6," + c.servers + "\""))) << c.servers;
        EXPECT_EQ(c.changed, ran(set("dhcp.lan.ra_management=\"1\""))) << c.servers;
        EXPECT_EQ(c.changed, ran("uci commit dhcp > /dev/null 2>&1")) << c.servers;
        const Commands restart = {"pause", "undo nat", "reboot", "report"};
        const Commands kept = {"pause", "report"};
        EXPECT_EQ(c.changed ? restart : kept, effects) << c.servers;
        daemon_state().hotspot_enabled = 1;
    }
}

// A reboot undoes NAT only with the hotspot on. An update exits with status 0 only when it is
// available, newer and has a command, and the exit skips the final report. When no update is
// available, the latest version is never queried.
TEST_F(WifiSettingsTest, RebootAndUpdateRequests) {
    const struct {
        std::optional<std::string> reboot, update;
        bool available;
        std::optional<std::string> latest;
        int hotspot;
        Commands effects;
        bool exits;
        // Each case uses this command unless it names its own; the sixth case names an empty one.
        std::string command = "flash-firmware";
    } cases[] = {
        {"1",
         std::nullopt,
         false,
         std::nullopt,
         1,
         {"pause", "undo nat", "reboot", "report"},
         false},
        {"1", std::nullopt, false, std::nullopt, 0, {"pause", "reboot", "report"}, false},
        {"0", std::nullopt, false, std::nullopt, 1, {"pause", "report"}, false},
        {std::nullopt, "1", true, "1.0.23", 1, {"pause", "latest version", "undo nat"}, true},
        {std::nullopt, "1", true, "1.0.22", 1, {"pause", "latest version", "report"}, false},
        // Nothing here installs firmware: the request changes nothing.
        {std::nullopt, "1", true, "1.0.23", 1, {"pause", "latest version", "report"}, false, ""},
        {std::nullopt, "1", false, "1.0.23", 1, {"pause", "report"}, false},
        {std::nullopt, "0", true, "1.0.23", 1, {"pause", "report"}, false},
    };
    for (const auto& c : cases) {
        daemon_state().hotspot_enabled = c.hotspot;
        update_available = c.available;
        latest = c.latest;
        SctrlWifiSettings settings = own();
        settings.reboot = c.reboot;
        settings.update_request = c.update;
        update_command = c.command;
        if (c.exits) {
            EXPECT_THROW(handle(settings), ProcessExit);
            EXPECT_EQ(std::vector<int>{0}, fake.exits());
            // The update command is run with the latest version appended after a space.
            EXPECT_EQ("flash-firmware 1.0.23", fake.commands().back());
        } else {
            handle(settings);
            EXPECT_TRUE(fake.exits().empty());
        }
        EXPECT_EQ(c.effects, effects) << c.reboot.value_or("-") << c.update.value_or("-");
        fake.reset();
    }
}

// Group flags select their blocks, with patterns taken from the groups file. The own group's block
// is always written, the custom list after the marker is kept, and the in-memory text follows the
// file.
TEST_F(WifiSettingsTest, WalledGardenGroupsAndCustomList) {
    dir.write("garden_groups.txt",
              "#FACEBOOK\nfacebook.com\n*.fbcdn.net\n\n#GOOGLE\n*.google.com\n\n"
              "#YOUTUBE\n*.ytimg.com\n\n#TOLVARINMESH\n*.hotspot.example\n\n");
    const std::string facebook = "#FACEBOOK\nfacebook.com\n*.fbcdn.net\n\n";
    const std::string google = "#GOOGLE\n*.google.com\n\n";
    const std::string youtube = "#YOUTUBE\n*.ytimg.com\n\n";
    const std::string own_group = "#TOLVARINMESH\n*.hotspot.example\n\n";
    const std::string old_custom = "#########\n*.shop.example\n10.1.2.3\n";

    SctrlWifiSettings settings = own();
    settings.groups[0] = "1";  // 040 #FACEBOOK
    // Slots 1 to 7 are turned off, so in the first round only the first group and the own group
    // remain.
    for (int i = 1; i < 8; ++i) settings.groups[i] = "0";
    handle(settings);
    EXPECT_EQ(facebook + own_group + old_custom, dir.read("whitelist.txt"));
    EXPECT_EQ(facebook + own_group + old_custom, whitelist_text());

    // Groups the record leaves alone keep their state; "0" is off, any
    // other value on; the blocks keep their order in the file.
    settings = own();
    settings.groups[3] = "1";  // 043 #GOOGLE
    settings.groups[6] = "2";  // 046 #YOUTUBE
    settings.groups[0] = "0";
    handle(settings);
    // The blocks come out in the groups file's order, not in the order the record turned them on.
    EXPECT_EQ(google + youtube + own_group + old_custom, dir.read("whitelist.txt"));
    EXPECT_EQ(1, sctrl_group_on("#YOUTUBE"));

    settings = own();
    settings.custom_list = "new.example\n10.9.9.9\n";
    handle(settings);
    EXPECT_EQ(google + youtube + own_group + "#########\nnew.example\n10.9.9.9\n",
              dir.read("whitelist.txt"));
    EXPECT_EQ("new.example\n10.9.9.9\n", sctrl_custom_list());
    // Walled-garden changes alone neither commit nor restart Wi-Fi.
    EXPECT_FALSE(ran("uci commit wireless && wifi > /dev/null 2>&1"));

    // Without the groups file the groups keep their tags, so their flags
    // still read back, but get no patterns; one log line says why.
    fake.reset();
    std::filesystem::remove(dir.file("garden_groups.txt"));
    settings = own();
    settings.groups[0] = "1";
    handle(settings);
    // With no groups file, each tag is still written, followed only by a blank line.
    EXPECT_EQ(
        "#FACEBOOK\n\n#GOOGLE\n\n#YOUTUBE\n\n#TOLVARINMESH\n\n#########\nnew.example\n"
        "10.9.9.9\n",
        dir.read("whitelist.txt"));
    EXPECT_EQ(1, sctrl_group_on("#FACEBOOK"));
    const std::vector<std::string> logs = fake.logs();
    EXPECT_EQ(1, std::count_if(logs.begin(), logs.end(), [](const std::string& record) {
                  return record.find("garden_groups.txt") != std::string::npos;
              }));
}

// Each configuration key is rewritten in place. With filtering on, the dnsmasq server line is
// uncommented and given the new address.
TEST_F(WifiSettingsTest, ConfigurationLinesAndTheDnsFilterLine) {
    SctrlWifiSettings settings = own();
    settings.autostart = "1";
    settings.dns_web_filtering = "1";
    settings.dns_web_filter_ip = "203.0.113.99";
    settings.max_inactive_time = "600";
    settings.auto_update = "0";
    settings.https_redirect = "1";
    handle(settings);
    EXPECT_EQ(
        "[configuration]\n\nmax_inactive_time = 600 ;\nautostart = 1 ;\nenabled_https_redir = 1 ;\n"
        "dns_web_filtering = 1 ;\ndns_web_filter_ip = 203.0.113.99 ;\nauto_update = 0 ;\n",
        dir.read("config.ini"));
    EXPECT_EQ("domain-needed\nserver=203.0.113.99\naddress=/ap/10.200.0.1\n",
              dir.read("dnsmasq.conf"));

    // An address without the switch follows the configured switch (off).
    settings = own();
    settings.dns_web_filter_ip = "203.0.113.98";
    handle(settings);
    // config.ini still says filtering is on from the first round, yet the line comes back
    // commented out with its old address.
    EXPECT_EQ("domain-needed\n#server=203.0.113.53\naddress=/ap/10.200.0.1\n",
              dir.read("dnsmasq.conf"));
    EXPECT_NE(std::string::npos, dir.read("config.ini").find("dns_web_filter_ip = 203.0.113.98 ;"));
    // Only the three files remain, so the writers leave no temporary or backup files behind.
    EXPECT_EQ((std::vector<std::string>{"config.ini", "dnsmasq.conf", "whitelist.txt"}),
              dir.names());
}

// The leading "6," is dropped from an address list. An empty option reads as the AP's own address,
// and other forms are returned as stored. A failed read gives "Unavailable", and
// sctrl_lan_dhcp_option returns the same last value.
TEST(LanDhcpOption, ReadAndKept) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    const std::pair<ScriptedResult, std::string> cases[] = {
        {{0, "6,8.8.8.8\n"}, "8.8.8.8"}, {{0, "6,1.1.1.1,9.9.9.9\n"}, "1.1.1.1,9.9.9.9"},
        {{0, "\n"}, "10.200.0.1"},       {{0, "6,1\n"}, "6,1"},
        {{0, "8.8.8.8\n"}, "8.8.8.8"},   {{0, "", false, true}, "Unavailable"},
    };
    for (const auto& [stored, text] : cases) {
        // Replaces the earlier script, so each case reads only its own stored value.
        fake.rescript(get("dhcp.lan.dhcp_option"), stored);
        EXPECT_EQ(text, sctrl_read_lan_dhcp_option()) << stored.output;
        EXPECT_EQ(text, sctrl_lan_dhcp_option());
    }
}

}  // namespace
