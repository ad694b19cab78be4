// The write endpoints: the uci commands they run, the files they write and
// the answers, with hostile values reaching everything as data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "admin_fixture.h"
#include "core/device_info.h"
#include "core/port_bookkeeping.h"
#include "core/str_utils.h"
#include "firewall/captive_plan.h"
#include "web/webserver.h"

namespace {

using Commands = std::vector<std::string>;

// Builds the exact read a write endpoint runs before it changes a key. `fake.commands()` is
// compared string for string, so the text must match character for character.
std::string get_key(const std::string& key) { return "uci -q get " + key; }
// Appends the suffix the endpoints put on uci set, delete and commit commands. For example,
// `quiet("uci commit dhcp")` gives "uci commit dhcp > /dev/null 2>&1".
std::string quiet(const std::string& command) { return command + " > /dev/null 2>&1"; }
// The WAN set-up's commands carry two blanks.
std::string wan(const std::string& command) { return command + "  > /dev/null 2>&1"; }

// The tests rely on three fixture members. `fake` records each command run and holds scripted
// outputs, `effects` names each side-effect hook in the order it fires, and `dir` holds the files
// the endpoints read and write.
class AdminWriteTest : public AdminFixture {
  protected:
    // Every test starts with eth1 as the WAN interface and a known port state, because
    // /set_network's port choice needs ports to act on. The test with an empty `PortState` shows
    // what happens without them.
    void SetUp() override {
        AdminFixture::SetUp();
        set_wan_interface_name("eth1");
        set_port_state(PortState{"eth0", "eth0", 1, 1, 0});
    }
    // Runs an authorised write and returns its body; the commands start afresh.
    std::string write(const std::string& uri, const std::string& query) {
        // Both records are emptied first, so the expectations that follow see only this request's
        // commands and hooks. Scripted outputs set before the call survive the clear, as the
        // unchanged-values test relies on.
        fake.clear();
        effects.clear();
        return get(uri, query);
    }
    // Answers may carry a tail such as "; applies at the next restart: ...", so success is tested
    // as an "ok" prefix rather than by equality.
    static bool saved(const std::string& answer) { return answer.rfind("ok", 0) == 0; }
    // The hotspot settings form: the fields given, then the ones every
    // working form has (the first of a name counts).
    std::string write_settings(const std::string& fields) {
        // The caller's fields come first and the first value of a name wins. So "rad_secret=" in
        // `fields` yields an empty secret even though rad_secret=s3cret follows, while forms that
        // omit these names still pass validation.
        return write(
            "/set_autostart",
            fields + "&radius_ip=192.0.2.1&rad_secret=s3cret&redir_url=http://login.example/");
    }
};

// count=2 limits the loop to radio0 and radio1, so chnl2 is never read. chnl1=-1 leaves radio1's
// channel untouched. Each key is read before it is set, and a single commit with a wifi restart
// closes the sequence.
TEST_F(AdminWriteTest, SetWifiRunsTheUciSequencePerRadio) {
    EXPECT_EQ("ok",
              write("/set_wifi", "ssid=My%20Net&disabled=0&count=2&chnl0=6&chnl1=-1&chnl2=11"));
    EXPECT_EQ((Commands{
                  get_key("wireless.default_radio0.disabled"),
                  quiet("uci set wireless.default_radio0.disabled=0"),
                  get_key("wireless.default_radio0.ssid"),
                  quiet("uci set wireless.default_radio0.ssid=\"My Net\""),
                  get_key("wireless.radio0.channel"),
                  quiet("uci set wireless.radio0.channel=\"6\""),
                  get_key("wireless.default_radio1.disabled"),
                  quiet("uci set wireless.default_radio1.disabled=0"),
                  get_key("wireless.default_radio1.ssid"),
                  quiet("uci set wireless.default_radio1.ssid=\"My Net\""),
                  quiet("uci commit wireless && wifi"),
              }),
              fake.commands());
    // A change that commits sleeps 15000 ms more than the 5 ms the unchanged write in the next
    // test sleeps.
    EXPECT_EQ(15005u, fake.slept_ms());
    // "read radio info" fires only after a committed change. "records changed" follows every
    // successful write.
    EXPECT_EQ((Commands{"read radio info", "records changed"}), effects);
}

TEST_F(AdminWriteTest, SetWifiWithUnchangedValuesCommitsNothingAndDoesNotWait) {
    // Each scripted value equals the requested one once its trailing newline is dropped, so no key
    // counts as changed.
    fake.script_output(get_key("wireless.default_radio0.disabled"), "1\n");
    fake.script_output(get_key("wireless.default_radio0.ssid"), "Same\n");
    fake.script_output(get_key("wireless.radio0.channel"), "auto\n");
    EXPECT_EQ("ok", write("/set_wifi", "ssid=Same&disabled=1&count=1&chnl0=auto"));
    EXPECT_EQ(
        (Commands{get_key("wireless.default_radio0.disabled"),
                  get_key("wireless.default_radio0.ssid"), get_key("wireless.radio0.channel")}),
        fake.commands());
    // With nothing committed, only the 5 ms remains and the radio info is not re-read.
    EXPECT_EQ(5u, fake.slept_ms());
    EXPECT_EQ((Commands{"records changed"}), effects);
}

// Each case puts shell syntax in one field. The expected forms show the quoting choice: a value
// with a dollar sign, backtick or double quote goes in single quotes, and one with a single quote
// goes in double quotes. The channel keeps its usual double quotes for ';' but switches to single
// quotes for '$'.
TEST_F(AdminWriteTest, HostileValuesReachUciAsData) {
    const struct {
        const char* query;
        const char* command;
    } cases[] = {
        {"ssid=a%22%24(reboot)%60id%60%3B%20x&disabled=0&count=1&chnl0=-1",
         "uci set wireless.default_radio0.ssid='a\"$(reboot)`id`; x'"},
        {"ssid=it%27s&disabled=0&count=1&chnl0=-1",
         "uci set wireless.default_radio0.ssid=\"it's\""},
        {"ssid=x&disabled=;&count=1&chnl0=-1", "uci set wireless.default_radio0.disabled=';'"},
        {"ssid=x&disabled=0&count=1&chnl0=%3B", "uci set wireless.radio0.channel=\";\""},
        {"ssid=x&disabled=0&count=1&chnl0=%24", "uci set wireless.radio0.channel='$'"},
    };
    for (const auto& c : cases) {
        // The answer is not checked here; only the presence of the quoted command matters.
        write("/set_wifi", c.query);
        const Commands commands = fake.commands();
        // The command is searched for rather than matched as a whole list, because the reads and
        // the commit around it are covered by the first test.
        EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), quiet(c.command)))
            << c.query;
    }
}

TEST_F(AdminWriteTest, ValuesWithLineBreaksAreRefused) {
    // %0A is a line feed and %0d a carriage return. Either is refused before any read runs.
    for (const char* query :
         {"ssid=a%0Ab&disabled=0&count=1&chnl0=-1", "ssid=a%0db&disabled=0&count=1&chnl0=-1"}) {
        EXPECT_EQ("error: a value holds a line break", write("/set_wifi", query)) << query;
        EXPECT_TRUE(fake.commands().empty()) << query;
    }
    // The newline would start an api_key line of its own in config.ini. The refusal comes before
    // the file is written, so the file is never created.
    EXPECT_EQ("error: a value holds a line break",
              write_settings("redir_url=http://a%0Aapi_key=x"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.ini")));
}

// Each case stores the guest network's current values and expects only the commands the difference
// needs. `shown_key` is what device_info reports afterwards.
TEST_F(AdminWriteTest, SetGuestWifi) {
    const struct {
        const char* name;
        const char* query;
        std::vector<std::pair<std::string, std::string>> stored;
        Commands commands;
        const char* shown_key;
    } cases[] = {
        {"open, already open: the key stays",
         "ssid=G&pass=&is_hs=1&disabled=0&count=1",
         {{"wireless.guest0.disabled", "0"},
          {"wireless.guest0.ssid", "G"},
          {"wireless.guest0.encryption", "none"}},
         {get_key("wireless.guest0.disabled"), get_key("wireless.guest0.ssid"),
          get_key("wireless.guest0.encryption")},
         "!empty!!"},
        {"opening drops the key",
         "ssid=G&pass=&is_hs=1&disabled=0&count=1",
         {{"wireless.guest0.disabled", "0"},
          {"wireless.guest0.ssid", "G"},
          {"wireless.guest0.encryption", "psk2"}},
         {get_key("wireless.guest0.disabled"), get_key("wireless.guest0.ssid"),
          get_key("wireless.guest0.encryption"),
          quiet("uci set wireless.guest0.encryption=\"none\""),
          quiet("uci delete wireless.guest0.key"), quiet("uci commit wireless && wifi")},
         "!empty!!"},
        {"a key",
         "ssid=G&pass=pa%24%24%20word&is_hs=0&disabled=0&count=1",
         {{"wireless.guest0.disabled", "0"},
          {"wireless.guest0.ssid", "G"},
          {"wireless.guest0.encryption", "psk2"}},
         {get_key("wireless.guest0.disabled"), get_key("wireless.guest0.ssid"),
          get_key("wireless.guest0.key"), quiet("uci set wireless.guest0.key='pa$$ word'"),
          get_key("wireless.guest0.encryption"), quiet("uci commit wireless && wifi")},
         "pa$$ word"},
    };
    for (const auto& c : cases) {
        // `reset` is used here, in addition to the clear inside `write`, so that one case's stored
        // values do not carry into the next.
        fake.reset();
        // uci prints each value with a trailing newline, so the scripted outputs end with one as
        // well.
        for (const auto& [key, value] : c.stored) fake.script_output(get_key(key), value + "\n");
        EXPECT_EQ("ok", write("/set_wifi2", c.query)) << c.name;
        EXPECT_EQ(c.commands, fake.commands()) << c.name;
        // An open network is reported with the marker "!empty!!" even in the first case, where the
        // stored key is left in place.
        EXPECT_EQ(c.shown_key, device_info().guest_key) << c.name;
    }
}

TEST_F(AdminWriteTest, SetNetworkByProtocolAndPort) {
    // WAN set-up commands carry the two-blank suffix, so each expected command is built with
    // `wan`.
    const std::string up = wan("uci commit network");
    const std::string ifup_wan = wan("ifup wan");
    // op_mode=1 turns eth0 from a LAN port into the WAN port. It opens firewall zone 1's input and
    // forward, takes the ifname off lan and declares wan on eth0.
    const Commands port_to_wan = {
        wan("uci set firewall.@zone[1].input=ACCEPT"),
        wan("uci set firewall.@zone[1].forward=ACCEPT"), wan("uci delete network.lan.ifname"),
        wan("uci set network.wan=interface"), wan("uci set network.wan.ifname=eth0")};
    // op_mode=0 removes the wan interface and puts eth0 into lan. It ends with "ifup lan", so
    // `wan_changed` is not set.
    const Commands join_lan = {wan("uci delete network.wan"),
                               wan("uci set network.lan.ifname=eth0"), wan("uci commit network"),
                               wan("ifup lan")};
    // Concatenates a shared head sequence with a case's own tail; `head` is taken by value so the
    // shared list is not altered.
    auto with = [](Commands head, const Commands& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The cases cover dhcp, static, pppoe, 3g and an unsupported protocol. Empty fields drop their
    // uci line: static with an empty gateway writes no gateway, and an empty password writes none.
    // pppoe escapes a quote as 'bob'\''s'. 3g ignores op_mode=1 and keeps lan_port_mode at 1. l2tp
    // runs nothing, yet the answer is still "ok".
    const struct {
        const char* query;
        Commands commands;
        int lan_port_mode;
    } cases[] = {
        {"protocol=dhcp&op_mode=2",
         {wan("uci delete network.wan"), wan("uci set network.wan=interface"),
          wan("uci set network.wan.ifname=eth1"), wan("uci set network.wan.proto=dhcp"), up,
          ifup_wan},
         1},
        {"protocol=dhcp",
         {wan("uci delete network.wan"), wan("uci set network.wan=interface"),
          wan("uci set network.wan.ifname=eth1"), wan("uci set network.wan.proto=dhcp"), up,
          ifup_wan},
         1},
        {"protocol=dhcp&op_mode=1",
         with(port_to_wan, {wan("uci set network.wan.proto=dhcp"), up, ifup_wan}), 0},
        {"protocol=dhcp&op_mode=0", join_lan, 1},
        {"protocol=static&ipaddr=192.0.2.9&netmask=255.255.255.0&gateway=&op_mode=2",
         {wan("uci delete network.wan"), wan("uci set network.wan=interface"),
          wan("uci set network.wan.ifname=eth1"), wan("uci set network.wan.proto=static"),
          wan("uci set network.wan._orig_ifname=eth1"),
          wan("uci set network.wan._orig_bridge=false"),
          wan("uci set network.wan.ipaddr=192.0.2.9"),
          wan("uci set network.wan.netmask=255.255.255.0"),
          wan("uci set network.wan.dns=\"8.8.8.8 8.8.4.4\""), up, ifup_wan},
         1},
        {"protocol=static&ipaddr=192.0.2.9&netmask=&gateway=192.0.2.1&op_mode=1",
         with(port_to_wan,
              {wan("uci set network.wan.proto=static"), wan("uci set network.wan.ipaddr=192.0.2.9"),
               wan("uci set network.wan.gateway=192.0.2.1"),
               wan("uci set network.wan.dns=\"8.8.8.8 8.8.4.4\""), up, ifup_wan}),
         0},
        {"protocol=static&op_mode=0", join_lan, 1},
        {"protocol=pppoe&user=bob%27s&password=p%20w&op_mode=2",
         {wan("uci delete network.wan"), wan("uci set network.wan=interface"),
          wan("uci set network.wan._orig_bridge=false"),
          wan("uci set network.wan._orig_ifname=eth1"), wan("uci set network.wan.proto=pppoe"),
          wan("uci set network.wan.username='bob'\\''s'"),
          wan("uci set network.wan.password='p w'"), wan("uci set network.wan.ifname=eth1"), up,
          ifup_wan},
         1},
        {"protocol=pppoe&user=bob&password=&op_mode=1",
         with(port_to_wan,
              {wan("uci set network.wan.proto=pppoe"), wan("uci set network.wan.username=bob"),
               wan("uci set network.wan.ifname=eth0"), up, ifup_wan}),
         0},
        {"protocol=pppoe&user=bob&password=pw&op_mode=0",
         {wan("uci delete network.wan"), wan("uci set network.wan.proto=pppoe"),
          wan("uci set network.wan.username=bob"), wan("uci set network.wan.password=pw"),
          wan("uci set network.lan.ifname=eth0"), wan("uci commit network"), wan("ifup lan")},
         1},
        {"protocol=3g&apn=internet&modemproto=qmi&device=cdc-wdm0&user=&password=&pin=1234&op_mode="
         "1",
         {wan("uci delete network.wan"), wan("uci set network.wan=interface"),
          wan("uci set network.wan.device=/dev/cdc-wdm0"),
          wan("uci set network.wan._orig_ifname=eth1"), wan("uci set network.wan.proto=qmi"),
          wan("uci set network.wan.apn=internet"), wan("uci set network.wan.pincode=1234"), up,
          ifup_wan},
         1},
        {"protocol=3g&apn=a&modemproto=ppp&device=ttyUSB0&user=u&password=p&pin=",
         {wan("uci delete network.wan"), wan("uci set network.wan=interface"),
          wan("uci set network.wan.device=/dev/ttyUSB0"),
          wan("uci set network.wan._orig_ifname=eth1"), wan("uci set network.wan.service=umts"),
          wan("uci set network.wan.proto=3g"), wan("uci set network.wan.apn=a"),
          wan("uci set network.wan.username=u"), wan("uci set network.wan.password=p"), up,
          ifup_wan},
         1},
        {"protocol=3g&modemproto=rndis",
         {wan("uci delete network.wan"), wan("uci set network.wan=interface"),
          wan("uci set network.wan.ifname=usb0"), wan("uci set network.wan.proto=dhcp"),
          wan("uci set network.wan.is_rndis=yes"), wan("uci set network.wan._orig_ifname=eth1"), up,
          ifup_wan},
         1},
        {"protocol=l2tp", {}, 1},
    };
    // The LED writes are kept out of the compared list; the check further down places led_off
    // separately.
    const std::string led_off = "echo 0 > /sys/class/leds/gl-mifi:green:net/brightness";
    const std::string led_on = "echo 1 > /sys/class/leds/gl-mifi:green:net/brightness";
    for (const auto& c : cases) {
        // Earlier cases change the port state, so it is restored before each one.
        set_port_state(PortState{"eth0", "eth0", 1, 1, 0});
        EXPECT_EQ("ok", write("/set_network", c.query)) << c.query;
        Commands ran;
        for (const std::string& command : fake.commands()) {
            // Reads and LED writes are filtered out, leaving only the commands that change the
            // configuration.
            if (command.rfind("uci -q get", 0) != 0 && command != led_off && command != led_on)
                ran.push_back(command);
        }
        EXPECT_EQ(c.commands, ran) << c.query;
        EXPECT_EQ(c.lan_port_mode, port_state().lan_port_mode) << c.query;
        // `wan_changed` is 1 exactly when the sequence ends by bringing wan up. Both the join-lan
        // sequence and the l2tp case leave it unset.
        EXPECT_EQ(!c.commands.empty() && c.commands.back() == ifup_wan,
                  port_state().wan_changed == 1)
            << c.query;
        // Turning the LED off comes first exactly when the case has a sequence to run.
        EXPECT_EQ(!c.commands.empty(), fake.commands().front() == led_off) << c.query;
        // "records changed" fires for every case, including l2tp, which changes nothing.
        EXPECT_EQ((Commands{"records changed"}), effects) << c.query;
    }
}

TEST_F(AdminWriteTest, SetNetworkIgnoresThePortChoiceUntilThePortsAreKnown) {
    // With an empty port state, op_mode=0 does not join eth0 to lan; the dhcp WAN set-up runs
    // instead.
    set_port_state(PortState{});
    write("/set_network", "protocol=dhcp&op_mode=0");
    const Commands commands = fake.commands();
    EXPECT_NE(commands.end(),
              std::find(commands.begin(), commands.end(), wan("uci set network.wan.proto=dhcp")));
}

TEST_F(AdminWriteTest, ACommandThatCannotStartEndsTheWanSequence) {
    // The scripted result makes this one command fail to start.
    fake.script(wan("uci set network.wan.proto=dhcp"), ScriptedResult{0, "", false, true});
    write("/set_network", "protocol=dhcp&op_mode=2");
    // Index 4 is the LED-off write followed by delete, interface and ifname, so the failed command
    // is the last one run; no commit follows it.
    EXPECT_EQ(wan("uci set network.wan.proto=dhcp"), fake.commands()[4]);
    for (const std::string& command : fake.commands())
        EXPECT_NE(wan("uci commit network"), command);
    EXPECT_EQ(0, port_state().wan_changed);
}

// The idle time-out is kept within 60 to 86400 seconds: 30 becomes 60, 100000 becomes 86400, 600
// stays, and an empty value falls to 60. Each setting is written as "name = value ;".
TEST_F(AdminWriteTest, SetAutostartWritesTheFileWithClampsAndKeepsASemicolon) {
    const struct {
        const char* inactive;
        const char* line;
        int runtime;
    } cases[] = {
        {"30", "max_inactive_time = 60 ;\n", 60},
        {"100000", "max_inactive_time = 86400 ;\n", 86400},
        {"600", "max_inactive_time = 600 ;\n", 600},
        {"", "max_inactive_time = 60 ;\n", 60},
    };
    for (const auto& c : cases) {
        const std::string answer =
            write_settings(std::string("val=1&inactive=") + c.inactive +
                           "&redir_url=http://x.example/l;a&radius_ip=192.0.2.1&"
                           "radius_timeout=5&dns_web_filtering=1&dns_web_filter_ip=203.0.113.53"
                           "&ap_domain=&api_key=k%20k");
        // Same test as `saved`; the answer is printed when it fails.
        EXPECT_EQ(0u, answer.rfind("ok", 0)) << answer;
        const std::string file = dir.read("config.ini");
        EXPECT_NE(std::string::npos, file.find(c.line)) << c.inactive;
        EXPECT_EQ(c.runtime, daemon_state().max_inactive_time.load());
        EXPECT_EQ("http://x.example/l;a", current_settings()->hotspot_srv_addr);
        EXPECT_EQ("k k", current_settings()->api_key);
        EXPECT_EQ(5, daemon_state().radius_timeout.load());
        EXPECT_EQ(1, device_info().dns_web_filtering);
        EXPECT_EQ(1, device_info().autostart);
    }
    // With filtering on, the filter address becomes the active server line, and the existing
    // address line for the old domain is left as it was.
    EXPECT_EQ("server=203.0.113.53\naddress=/old/10.200.0.1\n", dir.read("dnsmasq.conf"));
}

// Each case overrides a single field; the valid defaults from `write_settings` follow it and lose
// to it. A refusal writes no file and fires no hook.
TEST_F(AdminWriteTest, SetAutostartRefusesValuesThatCannotWorkAndKeepsTheFile) {
    const struct {
        const char* fields;
        const char* answer;
    } cases[] = {
        {"radius_ip=not-an-address",
         "error: the RADIUS server \"not-an-address\" is not an IPv4 address"},
        {"radius2_ip=second",
         "error: the second RADIUS server \"second\" is not an IPv4 address (leave it empty for "
         "none)"},
        {"rad_secret=", "error: the RADIUS secret is empty"},
        {"redir_url=login.example",
         "error: the login page URL \"login.example\" does not start with http:// or https://"},
        {"dns_web_filtering=1&dns_web_filter_ip=filter",
         "error: DNS web filtering needs the filtering DNS server's IPv4 address"},
        {"controller_port=70000",
         "error: the controller port \"70000\" is not a port number (1 to 65535)"},
        {"inactive=ten", "error: the idle time-out \"ten\" is not a number of seconds"},
        {"radius_timeout=5s", "error: the RADIUS timeout \"5s\" is not a number of seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, write_settings(std::string("val=1&") + c.fields)) << c.fields;
        EXPECT_FALSE(std::filesystem::exists(dir.file("config.ini"))) << c.fields;
        EXPECT_TRUE(effects.empty()) << c.fields;
    }
}

TEST_F(AdminWriteTest, SetAutostartNamesWhatAppliesOnlyAtTheNextRestart) {
    // `same` goes last in the third write, so controller_addr=d.example there wins over its
    // c.example.
    const std::string same = "val=1&inactive=900&dns_web_filtering=0&controller_addr=c.example";
    // The first write sets the baseline the later answers are measured against.
    ASSERT_EQ(0u, write_settings(same).rfind("ok", 0));
    // The RADIUS secret and second server apply without a restart, so the answer names nothing to
    // wait for.
    EXPECT_TRUE(saved(write_settings(same + "&radius2_ip=192.0.2.9&rad_secret=new")));
    // Only the three changed fields that wait for a restart are listed, in this order.
    EXPECT_EQ("ok; applies at the next restart: login page URL, group role, controller address",
              write_settings("redir_url=http://other.example/&master_slave=1&"
                             "controller_addr=d.example&" +
                             same));
}

TEST_F(AdminWriteTest, SetAutostartRestartsDnsmasqOnlyForANewDomain) {
    // The uci server list already holds this domain's entry, so the first write finds nothing to
    // change there.
    fake.script_output(get_key("dhcp.@dnsmasq[0].server"), "9.9.9.9 /ap.example/10.200.0.1\n");
    write_settings("val=1&inactive=900&ap_domain=ap.example&dns_web_filtering=0");
    for (const std::string& command : fake.commands()) {
        // No dnsmasq restart follows while the domain's entry is unchanged.
        EXPECT_EQ(std::string::npos, command.find("dnsmasq restart")) << command;
    }
    // With filtering off, the server line is kept but commented out with '#'. The address line
    // keeps the old domain, because the domain counted as unchanged.
    EXPECT_EQ("#server=203.0.113.53\naddress=/old/10.200.0.1\n", dir.read("dnsmasq.conf"));

    write_settings("val=1&inactive=900&ap_domain=new.example&dns_web_filtering=0");
    // The old domain's entry goes, the operator's own server stays.
    EXPECT_EQ((Commands{get_key("dhcp.@dnsmasq[0].server"),
                        quiet("uci del_list dhcp.@dnsmasq[0].server=/ap.example/10.200.0.1"),
                        quiet("uci add_list dhcp.@dnsmasq[0].server=/new.example/10.200.0.1"),
                        quiet("uci commit dhcp"), "/etc/init.d/dnsmasq restart"}),
              fake.commands());
    EXPECT_EQ("#server=203.0.113.53\naddress=/new.example/10.200.0.1\n", dir.read("dnsmasq.conf"));
    EXPECT_EQ("new.example", access_point_domain());

    // "x/y z" is refused without an error answer: the domain stays and no command runs.
    write_settings("val=1&inactive=900&ap_domain=x%2Fy%20z&dns_web_filtering=0");
    EXPECT_EQ("new.example", access_point_domain());
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(AdminWriteTest, SetDnsRunsItsCommandsOnlyForANewOption) {
    // The stored option already equals the request, so the first write only reads it.
    fake.script_output(get_key("dhcp.lan.dhcp_option"), "6,9.9.9.9\n");
    EXPECT_EQ("ok", write("/set_dns_ip", "dns=6,9.9.9.9"));
    EXPECT_EQ((Commands{get_key("dhcp.lan.dhcp_option")}), fake.commands());
    // Both hooks fire even when nothing is written.
    EXPECT_EQ((Commands{"refresh lan dns", "records changed"}), effects);

    EXPECT_EQ("ok", write("/set_dns_ip", "dns=1.1.1.1%24(id)"));
    // The value gains the "6," prefix and is single-quoted because of its '$'. The ra_management
    // line carries three blanks before the suffix. dnsmasq is reloaded, not restarted.
    EXPECT_EQ((Commands{get_key("dhcp.lan.dhcp_option"),
                        "uci set dhcp.lan.dhcp_option='6,1.1.1.1$(id)'  > /dev/null 2>&1",
                        "uci set dhcp.lan.ra_management=\"1\"   > /dev/null 2>&1",
                        "uci commit dhcp  > /dev/null 2>&1",
                        "/etc/init.d/dnsmasq reload  > /dev/null 2>&1"}),
              fake.commands());
}

TEST_F(AdminWriteTest, WhitelistsAreDecodedWrittenWholeAndShown) {
    // Each entry is 20 characters plus a separator, so the loop stops at 194 entries: 4074 bytes,
    // since a 195th would make 4095, above 4092.
    const std::string entry = "host-000.example.com";
    std::string coded;
    std::string text;
    while (text.size() + entry.size() + 1 <= 4092) {
        coded += entry + "|";
        text += entry + "\n";
    }
    // '@' starts a comment written as '#', and each '|' becomes a newline. A trailing '|' leaves a
    // final newline; without one the file ends on the last entry.
    const struct {
        const char* uri;
        const char* name;
        const char* file;
        std::string query;
        std::string stored;
    } cases[] = {
        {"/set_whitelist", "white_list", "whitelist.txt", "@tag|1.2.3.4|*.example.com",
         "#tag\n1.2.3.4\n*.example.com"},
        {"/set_whitelist", "white_list", "whitelist.txt", coded, text},
        {"/set_dev_whitelist", "dev_white_list", "devwhitelist.txt", "@pc|aa:bb:cc:dd:ee:ff|",
         "#pc\naa:bb:cc:dd:ee:ff\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("ok", write(c.uri, std::string(c.name) + "=" + c.query)) << c.uri;
        EXPECT_EQ(c.stored, dir.read(c.file)) << c.uri;
        // Each written list must have mode 0644, whatever mode it had before.
        struct stat st {};
        stat(dir.file(c.file).c_str(), &st);
        EXPECT_EQ(0644u, st.st_mode & 0777) << c.uri;
        EXPECT_EQ((Commands{"records changed"}), effects);
    }
    EXPECT_EQ(text, get("/get_whitelist"));
    EXPECT_EQ("#pc\naa:bb:cc:dd:ee:ff\n", get("/get_devwhitelist"));

    // A request without the list's field is refused, and the previous file stays byte for byte.
    EXPECT_EQ("error: the list did not arrive whole", write("/set_whitelist", "other=1"));
    EXPECT_EQ(text, dir.read("whitelist.txt"));
}

// The router's rules accept only addresses and host names, or addresses and MACs. The answer lists
// what they will skip, yet the file is still saved. The encoded entry "a b" is named as "ab", an
// underscore name is rejected, and comment lines are not reported.
TEST_F(AdminWriteTest, WhitelistAnswersNameTheLinesTheRouterSkips) {
    const struct {
        const char* uri;
        std::string query;
        const char* answer;
    } cases[] = {
        {"/set_whitelist", "white_list=@tag|1.2.3.4|a%20b|*.example.com|under_score.example",
         "ok; skipped, neither an address nor a host name: ab under_score.example"},
        {"/set_dev_whitelist", "dev_white_list=@pc|aa:bb:cc:dd:ee:ff|10.0.0.9|phone",
         "ok; skipped, neither an address nor a MAC: phone"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, write(c.uri, c.query)) << c.query;
}

TEST_F(AdminWriteTest, WalledGardenChainsFollowTheNewFileWhileInstalled) {
    // A remembered plan stands for captive chains already in the firewall. The rules follow the
    // file only while such a plan exists.
    CaptivePlan installed;
    installed.garden_addresses = {"10.1.1.1", "10.2.2.2"};
    captive_plan_remember(installed);
    EXPECT_EQ("ok", write("/set_whitelist", "white_list=@tag|10.2.2.2|10.3.3.3|*.example.com"));
    const std::string ct = "-m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID ";
    EXPECT_EQ((Commands{
                  "iptables -t nat -D PRE_WHITELIST " + ct + "-d 10.1.1.1 -j ACCEPT 2>/dev/null",
                  "iptables -D FORW_WHITELIST -s 10.1.1.1 -j ACCEPT 2>/dev/null",
                  "iptables -D FORW_WHITELIST -d 10.1.1.1 -j ACCEPT 2>/dev/null",
                  "iptables -t nat -D PRE_WHITELIST " + ct + "-d 10.3.3.3 -j ACCEPT 2>/dev/null",
                  "iptables -D FORW_WHITELIST -s 10.3.3.3 -j ACCEPT 2>/dev/null",
                  "iptables -D FORW_WHITELIST -d 10.3.3.3 -j ACCEPT 2>/dev/null",
                  "iptables -t nat -I PRE_WHITELIST  " + ct + "-d 10.3.3.3 -j ACCEPT",
                  "iptables -I FORW_WHITELIST -s 10.3.3.3 -j ACCEPT",
                  "iptables -I FORW_WHITELIST -d 10.3.3.3 -j ACCEPT",
              }),
              fake.commands());
    // The remembered plan now lists the file's addresses; taking it leaves no plan behind.
    EXPECT_EQ((std::vector<std::string>{"10.2.2.2", "10.3.3.3"}),
              captive_plan_take_remembered()->garden_addresses);

    // Without the captive chains the file alone changes.
    EXPECT_EQ("ok", write("/set_whitelist", "white_list=10.4.4.4"));
    // With no plan remembered, the write only changes the file.
    EXPECT_EQ(Commands{}, fake.commands());
}

// A device taken off the list is captive again at once, not at the next
// start of the hotspot.
TEST_F(AdminWriteTest, DeviceWhitelistRulesFollowTheNewFileWhileInstalled) {
    CaptivePlan installed;
    installed.device_addresses = {"10.200.3.1"};
    installed.device_macs = {"02:00:00:00:09:09"};
    // The plan holds one whitelisted address and one whitelisted MAC. The MAC also has an entry in
    // the device table at 10.200.0.60.
    captive_plan_remember(installed);
    {
        // The device table is changed only under its mutex, which the write endpoint also takes.
        std::lock_guard<std::mutex> lock(device_whitelist_mutex());
        device_whitelist_add("02:00:00:00:09:09", "10.200.0.60");
    }
    whitelisted_macs = {"02:00:00:00:09:09", "02:00:00:00:09:0a"};
    EXPECT_EQ("ok", write("/set_dev_whitelist", "dev_white_list=@pc|10.200.3.2|02:00:00:00:09:0a"));
    // The dropped address is removed and the new one added. The MAC no longer on the list loses
    // the rules for the address it was seen at, and its table entry goes with them.
    EXPECT_EQ((std::vector<std::string>{"remove 10.200.3.1     1 ", "add 10.200.3.2     1 ",
                                        "remove 10.200.0.60     1 02:00:00:00:09:09"}),
              calls());
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    EXPECT_EQ(nullptr, device_whitelist_find("02:00:00:00:09:09"));
    EXPECT_NE(nullptr, device_whitelist_find("02:00:00:00:09:0a"));
    // Taking the plan leaves none remembered for the tests that follow.
    captive_plan_take_remembered();
}

TEST_F(AdminWriteTest, SetAutostartTakesThePortalNameAndVenuePage) {
    // The venue URL arrives percent-encoded and is stored decoded, keeping its ';'. The new portal
    // name fires the captive API hook before "records changed".
    EXPECT_TRUE(saved(
        write_settings("val=1&inactive=900&dns_web_filtering=0&portal_name=portal.example"
                       "&venue_info_url=https%3A%2F%2Fvenue.example%2Finfo%3Fa%3D1%3Bb%3D2")));
    EXPECT_EQ("portal.example", current_settings()->portal_name);
    EXPECT_EQ("https://venue.example/info?a=1;b=2", current_settings()->venue_info_url);
    EXPECT_EQ((Commands{"captive api follows portal.example", "records changed"}), effects);
    // What the API refuses as too long reaches it whole.
    const std::string long_name(300, 'a');
    EXPECT_TRUE(
        saved(write_settings("val=1&inactive=900&dns_web_filtering=0&portal_name=" + long_name)));
    EXPECT_EQ(long_name, current_settings()->portal_name);
    // A portal name that is not a host name is still saved. The answer says the captive-portal API
    // stays off.
    EXPECT_EQ("ok; the captive-portal API stays off: not a host name",
              write_settings("val=1&inactive=900&dns_web_filtering=0&portal_name=a%20b"));
}

TEST_F(AdminWriteTest, SetAutostartKeepsTheTimeoutsTheFormLacks) {
    // The loaded file sets two timeouts that the form never sends.
    ASSERT_TRUE(settings_load(dir.write("config.ini",
                                        "[configuration]\nroam_ready_timeout = 4 ;\n"
                                        "walled_garden_name_timeout = 600 ;\n")));
    EXPECT_TRUE(saved(write_settings("val=1&inactive=900&dns_web_filtering=0")));
    // Both are written back. The firewall backend, absent from the loaded file, appears between
    // them as iptables.
    EXPECT_NE(std::string::npos,
              dir.read("config.ini")
                  .find("\nroam_ready_timeout = 4 ;\nfirewall_backend = iptables ;\n"
                        "walled_garden_name_timeout = 600 ;\n"));
    EXPECT_EQ(4, current_settings()->roam_ready_timeout);
    EXPECT_EQ(600, current_settings()->walled_garden_name_timeout);
}

TEST_F(AdminWriteTest, SetAutostartKeepsTheFirewallBackend) {
    // A backend chosen in the file is kept by a form that does not send one.
    ASSERT_TRUE(
        settings_load(dir.write("config.ini", "[configuration]\nfirewall_backend = nftables ;\n")));
    EXPECT_TRUE(saved(write_settings("val=1&inactive=900&dns_web_filtering=0")));
    EXPECT_NE(std::string::npos, dir.read("config.ini").find("\nfirewall_backend = nftables ;\n"));
    EXPECT_EQ("nftables", current_settings()->firewall_backend);
}

TEST_F(AdminWriteTest, StartAndStopFollowTheEnabledFlag) {
    // Start and stop fire their hook only when the enabled flag changes, and both answer "ok"
    // either way.
    const struct {
        int enabled;
        const char* uri;
        const char* effect;
        int after;
    } cases[] = {
        {0, "/start_hs", "start hotspot", 1},
        {1, "/start_hs", nullptr, 1},
        {1, "/stop_hs", "stop hotspot", 0},
        {0, "/stop_hs", nullptr, 0},
    };
    for (const auto& c : cases) {
        daemon_state().hotspot_enabled = c.enabled;
        EXPECT_EQ("ok", write(c.uri, ""));
        EXPECT_EQ(c.effect ? Commands{c.effect} : Commands{}, effects) << c.uri << c.enabled;
        EXPECT_EQ(c.after, daemon_state().hotspot_enabled.load());
    }
}

TEST_F(AdminWriteTest, RebootGoesThroughItsHook) {
    // The reboot runs through its hook alone; no command reaches the shell.
    EXPECT_EQ("Reboot", write("/reboot", ""));
    EXPECT_EQ((Commands{"reboot"}), effects);
    EXPECT_TRUE(fake.commands().empty());
}

TEST_F(AdminWriteTest, SetPasswordFeedsPasswdWithoutAShell) {
    const std::string realm = ADMIN_REALM;
    const std::string long_password(99, 'p');
    // One case is full of shell syntax; the other is 99 characters long.
    const struct {
        std::string query;
        std::string password;
    } cases[] = {
        {"password=a%27b%22%24(reboot)%3B%60id%60%20c", "a'b\"$(reboot);`id` c"},
        {"password=" + long_password, long_password},
    };
    for (const auto& c : cases) {
        // The stored line names "boss", which the new line must keep.
        dir.write(".spasswd", "boss:" + realm + ":0123456789abcdef0123456789abcdef\n");
        EXPECT_EQ("ok", write("/set_password", c.query));
        // Only passwd is run, with the password fed twice, each time followed by a newline, on its
        // input rather than on a command line.
        EXPECT_EQ((Commands{"passwd"}), fake.commands());
        EXPECT_EQ(c.password + "\n" + c.password + "\n", fake.inputs().back().second);
        // 32 hex digits of the digest plus the terminator. `web_md5` hashes its arguments in order
        // up to the null pointer, here "boss:realm:password".
        char hash[33];
        web_md5(hash, "boss", ":", ADMIN_REALM, ":", c.password.c_str(),
                static_cast<const char*>(nullptr));
        // The administrator keeps the name chosen at the first login.
        EXPECT_EQ("boss:" + realm + ":" + hash + "\n", dir.read(".spasswd"));
    }
    // An empty password is refused before passwd runs.
    EXPECT_EQ("error: the password is empty", write("/set_password", "password="));
    EXPECT_TRUE(fake.commands().empty());

    // When passwd cannot start, the answer says so and .spasswd keeps its earlier hash.
    fake.script("passwd", ScriptedResult{0, "", false, true});
    const std::string before = dir.read(".spasswd");
    EXPECT_EQ("error: the router's password tool could not be started",
              write("/set_password", "password=x"));
    EXPECT_EQ(before, dir.read(".spasswd"));
}

}  // namespace
