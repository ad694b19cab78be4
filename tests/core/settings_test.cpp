/*
 * Tests loading, defaulting and writing the hotspot configuration file. Loading parses an ini
 * file's configuration section into a Settings record that becomes current process-wide;
 * current_settings hands out a shared pointer to it. Writers rewrite the whole file from a
 * template, set one key and dump every value, or replace the lines of one key. Writing the whole
 * file also makes its values current. The tests cover defaults, integer parsing, bounds, quoting,
 * refused values and failed writes that must leave the old file whole.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/deployment.h"
#include "core/settings_table.h"
#include "file_size_limit.h"
#include "recording_env.h"
#include "temp_dir.h"

namespace {

class SettingsTest : public ::testing::Test {
  protected:
    // The current record is global; clearing it before and after each test keeps one test's
    // settings from reaching another.
    void SetUp() override { settings_make_current(nullptr); }
    void TearDown() override { settings_make_current(nullptr); }

    // Writes the text as config.ini, loads it, and keeps a shared pointer in loaded so the
    // returned reference stays valid after a later load replaces the current record.
    const Settings& load(const std::string& content) {
        EXPECT_TRUE(settings_load(dir.write("config.ini", content)));
        loaded = current_settings();
        return *loaded;
    }

    TempDir dir;
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    std::shared_ptr<const Settings> loaded;
};

TEST_F(SettingsTest, AbsentKeysTakeTheDefaults) {
    // A section header alone loads the default of every field.
    const Settings& s = load("[configuration]\n");
    EXPECT_EQ("pemberlux_1", s.gw_id);
    EXPECT_EQ(CLOUD_LOGIN_URL, s.hotspot_srv_addr);
    EXPECT_EQ("br-lan", s.gw_inteface);
    EXPECT_EQ("10.200.0.1", s.gw_addr);
    EXPECT_EQ("50", s.speed_limit);
    EXPECT_EQ("900", s.max_inactive_time);
    EXPECT_EQ(1, s.is_service);
    EXPECT_EQ(5, s.interval);
    EXPECT_EQ(443, s.ssl_port);
    EXPECT_EQ(1812, s.rad_authport);
    EXPECT_EQ(1813, s.rad_acctport);
    EXPECT_EQ(3799, s.rad_coaport);
    EXPECT_EQ("kopram", s.rad_secret);
    EXPECT_EQ(DEFAULT_RADIUS_SERVER, s.rad_server);
    EXPECT_EQ(DEFAULT_RADIUS_SERVER2, s.rad_server2);
    EXPECT_EQ(8, s.rad_timeout);
    EXPECT_EQ("Default", s.web_folder);
    EXPECT_EQ("8.8.8.8", s.dns_server);
    EXPECT_EQ(DEFAULT_DNS_FILTER_IP, s.dns_web_filter_ip);
    EXPECT_EQ(1, s.auto_update);
    EXPECT_EQ("00-00-00-00-00", s.api_key);
    EXPECT_EQ(CONTROLLER_HOST, s.controller_addr);
    EXPECT_EQ("4446", s.controller_port);
    EXPECT_EQ("1", s.api_net_plan);
    EXPECT_EQ("Unknow Plan", s.api_net_plan_name);
    EXPECT_EQ(CLOUD_API_URL, s.api_url);
    EXPECT_EQ(1, s.api_show_connect);
    EXPECT_EQ(DEFAULT_API_SECRET_KEY, s.api_secret_key);
    EXPECT_EQ("", s.api_operator_key);
    EXPECT_EQ(1800, s.admin_idle_timeout);
    EXPECT_EQ(10, s.roam_ready_timeout);
    // The backend defaults to iptables; a later test shows that any unknown name also falls back
    // there.
    EXPECT_EQ("iptables", s.firewall_backend);
    EXPECT_EQ(3600, s.walled_garden_name_timeout);
    EXPECT_EQ("", s.update_command);
    EXPECT_EQ("", s.portal_name);
    EXPECT_EQ("", s.venue_info_url);
}

TEST_F(SettingsTest, EmptyValuesAreEmptyTextsOrZero) {
    // A value that is empty, with or without the trailing semicolon, reads as an empty string or 0
    // and not as the default: is_service becomes 0 here, although a bare file gives 1.
    const Settings& s = load("[configuration]\ngw_id = ;\nis_service = ;\nauto_update =\n");
    EXPECT_EQ("", s.gw_id);
    EXPECT_EQ(0, s.is_service);
    EXPECT_EQ(0, s.auto_update);
}

TEST_F(SettingsTest, IntegersConvertLikeTheIniLibrary) {
    // Prefixes choose the base, so 0x50 gives 80, 010 is read as octal and gives 8, and abc gives
    // 0. A text value keeps its inner space while the trailing " ;" is dropped.
    const Settings& s = load(
        "[configuration]\nhttp_port = 0x50 ;\nssl_port = -7 ;\ninterval = abc ;\n"
        "rad_authport = 010 ;\nrad_secret = se cret ;\n");
    EXPECT_EQ(80, s.http_port);
    EXPECT_EQ(-7, s.ssl_port);
    EXPECT_EQ(0, s.interval);
    EXPECT_EQ(8, s.rad_authport);
    EXPECT_EQ("se cret", s.rad_secret);
}

TEST_F(SettingsTest, LegacyRadiusTimeoutMeansEightSeconds) {
    // The legacy value 8000 gives 8 seconds, while 3 is used as is.
    EXPECT_EQ(8, radius_timeout_seconds(load("[configuration]\nrad_timeout = 8000 ;\n")));
    EXPECT_EQ(3, radius_timeout_seconds(load("[configuration]\nrad_timeout = 3 ;\n")));
}

TEST_F(SettingsTest, MissingFileLeavesCurrentRecordAlone) {
    load("[configuration]\ngw_id = kept ;\n");
    // A missing file returns false and keeps the record that was already current.
    EXPECT_FALSE(settings_load(dir.file("absent.ini")));
    EXPECT_EQ("kept", current_settings()->gw_id);
}

TEST_F(SettingsTest, WriteFullProducesTheTemplateAndLoadsIt) {
    // Starts from settings_defaults so that only the fields set below differ.
    Settings v = settings_defaults();
    v.hotspot_srv_addr = "http://login.hotspot.example/x";
    v.max_inactive_time = "600";
    v.autostart = 1;
    v.rad_secret = "s3";
    v.rad_server2 = "10.0.0.2";
    v.rad_server = "10.0.0.1";
    v.rad_timeout = 5;
    v.enabled_https_redir = 1;
    v.dns_web_filtering = 1;
    v.dns_web_filter_ip = "1.2.3.4";
    v.auto_update = 0;
    v.master_slave = 2;
    v.ip_based_auth = 1;
    v.api_key = "k";
    v.api_show_connect = 0;
    v.api_net_plan = "7";
    v.api_net_plan_name = "Gold Plan";
    v.api_url = "http://api.hotspot.example/";
    v.controller_addr = "c.hotspot.example";
    v.controller_port = "4447";
    std::string path = dir.file("config.ini");
    ASSERT_TRUE(settings_write_full(v, path));
    EXPECT_EQ(
        "[configuration]\n\n"
        "hotspot_srv_addr = http://login.hotspot.example/x ;\n"
        "gw_inteface = br-lan ;\n"
        "gw_addr = 10.200.0.1 ;\n"
        "speed_limit = 999 ;\n"
        "max_inactive_time = 600 ;\n"
        "gw_id = hotspot_1 ;\n"
        "is_service = 1 ;\n"
        "auth_encr = 0 ;\n"
        "interval = 5 ;\n"
        "autostart = 1 ;\n"
        "http_port = 80 ;\n"
        "ssl_port = 463 ;\n"
        "enc_login = 0 ;\n"
        "rad_acctport = 1813 ;\n"
        "rad_authport = 1812 ;\n"
        "rad_coaport = 3799 ;\n"
        "rad_secret = s3 ;\n"
        "rad_server2 = 10.0.0.2 ;\n"
        "rad_server = 10.0.0.1 ;\n"
        "rad_timeout = 5 ;\n"
        "is_radius = 1 ;\n"
        "web_folder = Default ;\n"
        "dns_server = 208.67.222.222 ;\n"
        "local_hs = 0 ;\n"
        "enabled_https_redir = 1 ;\n"
        "dns_web_filtering = 1 ;\n"
        "dns_web_filter_ip = 1.2.3.4 ;\n"
        "auto_update = 0 ;\n"
        "master_slave = 2 ;\n"
        "ip_based_auth = 1 ;\n"
        "api_key = k ;\n"
        "api_show_connect = 0 ;\n"
        "api_net_plan = 7 ;\n"
        "api_net_plan_name = Gold Plan ;\n"
        "api_url = http://api.hotspot.example/ ;\n"
        "controller_addr = c.hotspot.example ;\n"
        "controller_port = 4447 ;\n"
        "api_secret_key = 7e3a9c41-52b8-4d06-9f1e-a8c2d3b47f60 ;\n"
        "admin_idle_timeout = 1800 ;\n"
        "roam_ready_timeout = 10 ;\n"
        "firewall_backend = iptables ;\n"
        "walled_garden_name_timeout = 3600 ;\n"
        "\n",
        dir.read("config.ini"));
    // The full write made its values current without a separate load. hs_login has no line in the
    // template and reads as 0.
    std::shared_ptr<const Settings> s = current_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ("Gold Plan", s->api_net_plan_name);
    EXPECT_EQ(463, s->ssl_port);
    EXPECT_EQ("hotspot_1", s->gw_id);
    EXPECT_EQ(0, s->hs_login);
    EXPECT_EQ(0, s->rad_require_message_authenticator);

    // An operator who requires signed RADIUS replies keeps that choice
    // through a rewrite of the whole file.
    v.rad_require_message_authenticator = 1;
    v.roam_ready_timeout = 3;
    v.firewall_backend = "nftables";
    // With the value now 1, rad_require_message_authenticator gets its own line after
    // controller_port, and the later keys carry their new values.
    ASSERT_TRUE(settings_write_full(v, path));
    const std::string text = dir.read("config.ini");
    EXPECT_EQ(
        "controller_port = 4447 ;\nrad_require_message_authenticator = 1 ;\n"
        "api_secret_key = 7e3a9c41-52b8-4d06-9f1e-a8c2d3b47f60 ;\nadmin_idle_timeout = 1800 ;\n"
        "roam_ready_timeout = 3 ;\nfirewall_backend = nftables ;\n"
        "walled_garden_name_timeout = 3600 ;\n\n",
        text.substr(text.find("controller_port")));
    EXPECT_EQ(1, current_settings()->rad_require_message_authenticator);
    EXPECT_EQ(3, current_settings()->roam_ready_timeout);
    EXPECT_EQ("nftables", current_settings()->firewall_backend);
}

// The admin page rewrites the whole file from the settings in effect: every
// value the template takes from the record must come back from the file.
TEST_F(SettingsTest, ARewriteKeepsEveryValueTheTemplateTakesFromTheRecord) {
    Settings v = settings_defaults();
    int distinct = 100;
    // Gives each field of the settings table a value that differs from the default. A choice row
    // gets its other choice, a text row gets a text built from its key, a bounded number gets its
    // low bound plus a running count, and a number written only when set gets 1.
    for (const SettingRow& row : settings_rows()) {
        ++distinct;
        if (row.kind == SettingKind::choice) {
            v.*row.text = row.other_choice;
        } else if (row.text != nullptr) {
            v.*row.text = std::string("value of ") + row.key;
        } else if (row.kind == SettingKind::bounded) {
            v.*row.number = row.low + distinct;
        } else if (row.number != nullptr) {
            // A when_set number gets 1 so that it is written at all. Every other number gets a
            // count unique to its row, so a value landing in the wrong field would be noticed.
            v.*row.number = row.write == SettingWrite::when_set ? 1 : distinct;
        }
    }
    ASSERT_TRUE(settings_write_full(v, dir.file("config.ini")));
    const Settings& loaded = *current_settings();
    for (const SettingRow& row : settings_rows()) {
        // Only rows written from the record are compared; rows with another write rule are
        // skipped.
        if (row.write != SettingWrite::value && row.write != SettingWrite::when_set) continue;
        SCOPED_TRACE(row.key);
        if (row.text != nullptr) {
            EXPECT_EQ(v.*row.text, loaded.*row.text);
        } else {
            EXPECT_EQ(v.*row.number, loaded.*row.number);
        }
    }
}

TEST_F(SettingsTest, KeysTheAdminFormLacksSurviveARewrite) {
    // A default-constructed record rather than settings_defaults, so controller_port is empty and
    // is written with nothing between the equals sign and the semicolon.
    Settings v;
    v.api_secret_key = "pages-key";
    v.api_operator_key = "operator-key";
    v.admin_idle_timeout = 300;
    v.update_command = "/usr/sbin/hotspotd-flash --keep";
    ASSERT_TRUE(settings_write_full(v, dir.file("config.ini")));
    const std::string text = dir.read("config.ini");
    // api_operator_key and update_command get lines because they hold values. The update command
    // keeps its space and option, and all four values are current afterwards.
    EXPECT_EQ(
        "controller_port =  ;\napi_secret_key = pages-key ;\napi_operator_key = operator-key ;\n"
        "admin_idle_timeout = 300 ;\nroam_ready_timeout = 10 ;\nfirewall_backend = iptables ;\n"
        "walled_garden_name_timeout = 3600 ;\nupdate_command = /usr/sbin/hotspotd-flash --keep "
        ";\n\n",
        text.substr(text.find("controller_port")));
    EXPECT_EQ("/usr/sbin/hotspotd-flash --keep", current_settings()->update_command);
    EXPECT_EQ("pages-key", current_settings()->api_secret_key);
    EXPECT_EQ("operator-key", current_settings()->api_operator_key);
    EXPECT_EQ(300, current_settings()->admin_idle_timeout);
}

TEST_F(SettingsTest, PortalNameAndVenuePageFollowTheTemplateAndComeBackWhole) {
    Settings v;
    v.portal_name = "portal.hotspot.test";
    v.venue_info_url = "https://venue.example/info?a=1;b=2#map";
    ASSERT_TRUE(settings_write_full(v, dir.file("config.ini")));
    const std::string text = dir.read("config.ini");
    // A value with a semicolon is written in double quotes and comes back whole, while the plain
    // portal name is written bare.
    EXPECT_EQ(
        "roam_ready_timeout = 10 ;\nfirewall_backend = iptables ;\n"
        "walled_garden_name_timeout = 3600 ;\n"
        "portal_name = portal.hotspot.test ;\n"
        "venue_info_url = \"https://venue.example/info?a=1;b=2#map\" ;\n\n",
        text.substr(text.find("roam_ready_timeout")));
    EXPECT_EQ("portal.hotspot.test", current_settings()->portal_name);
    EXPECT_EQ("https://venue.example/info?a=1;b=2#map", current_settings()->venue_info_url);
}

TEST_F(SettingsTest, FirewallBackendIsIptablesUnlessTheFileNamesNftables) {
    const struct {
        const char* line;
        const char* backend;
        bool logged;
    } cases[] = {{"", "iptables", false},
                 {"firewall_backend = nftables ;\n", "nftables", false},
                 {"firewall_backend = iptables ;\n", "iptables", false},
                 {"firewall_backend = nft ;\n", "iptables", true},
                 {"firewall_backend = NFTABLES ;\n", "iptables", true},
                 {"firewall_backend = ;\n", "iptables", true}};
    for (const auto& c : cases) {
        // Emptying the recorded log first means the logged check sees only this case's load.
        fake.clear();
        EXPECT_EQ(c.backend, load(std::string("[configuration]\n") + c.line).firewall_backend)
            << c.line;
        EXPECT_EQ(c.logged, fake.logged_containing("is neither iptables nor nftables")) << c.line;
    }
}

TEST_F(SettingsTest, AdminIdleTimeNeverZero) {
    const struct {
        const char* line;
        int seconds;
    } cases[] = {{"", 1800},
                 {"admin_idle_timeout = 60 ;\n", 60},
                 {"admin_idle_timeout = 0 ;\n", 1800},
                 {"admin_idle_timeout = -1 ;\n", 1800},
                 {"admin_idle_timeout = x ;\n", 1800}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.seconds, admin_idle_seconds(load(std::string("[configuration]\n") + c.line)))
            << c.line;
    }
}

TEST_F(SettingsTest, WalledGardenNameTimeoutOutsideItsBoundsTakesTheDefault) {
    const struct {
        const char* line;
        int seconds;
        bool logged;
    } cases[] = {{"", 3600, false},
                 {"walled_garden_name_timeout = 60 ;\n", 60, false},
                 {"walled_garden_name_timeout = 86400 ;\n", 86400, false},
                 {"walled_garden_name_timeout = 59 ;\n", 3600, true},
                 {"walled_garden_name_timeout = 86401 ;\n", 3600, true},
                 {"walled_garden_name_timeout = -5 ;\n", 3600, true},
                 {"walled_garden_name_timeout = x ;\n", 3600, true}};
    for (const auto& c : cases) {
        fake.reset();
        EXPECT_EQ(c.seconds,
                  load(std::string("[configuration]\n") + c.line).walled_garden_name_timeout)
            << c.line;
        EXPECT_EQ(c.logged, fake.logged_containing("walled_garden_name_timeout")) << c.line;
    }
    // The template writes the value in effect.
    Settings v;
    // 120 lies within the bounds, so it is written and loaded as is.
    v.walled_garden_name_timeout = 120;
    ASSERT_TRUE(settings_write_full(v, dir.file("config.ini")));
    EXPECT_EQ(120, current_settings()->walled_garden_name_timeout);
}

TEST_F(SettingsTest, OperatorKeyIsMadeOnceAndNeverLogged) {
    const std::string path = dir.write("config.ini", "[configuration]\ngw_id = g ; kept\n");
    // The key is appended after the existing lines, which are kept as they were, including the
    // text after the semicolon.
    ASSERT_TRUE(settings_ensure_operator_key(path));
    const std::string key = current_settings()->api_operator_key;
    // The new key is 32 lower-case hex characters.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
    EXPECT_EQ("[configuration]\ngw_id = g ; kept\napi_operator_key = " + key + " ;\n",
              dir.read("config.ini"));
    EXPECT_EQ("g", current_settings()->gw_id);
    // A second call finds the key in the file and leaves it alone.
    ASSERT_TRUE(settings_ensure_operator_key(path));
    EXPECT_EQ(key, current_settings()->api_operator_key) << "a key in the file stays";
    // No log line may contain the key; the log names only the file.
    for (const std::string& line : fake.logs()) EXPECT_EQ(std::string::npos, line.find(key));
    EXPECT_TRUE(fake.logged_containing("A new api_operator_key was written into " + path));

    const std::string empty = dir.write("empty.ini", "[configuration]\napi_operator_key = ;\n");
    // An empty value counts as no key, so a new key of 32 characters, different from the first, is
    // written. No stray file is left, and a missing file is refused rather than created.
    ASSERT_TRUE(settings_ensure_operator_key(empty));
    EXPECT_EQ(32u, current_settings()->api_operator_key.size()) << "an empty key is none";
    EXPECT_NE(key, current_settings()->api_operator_key);
    EXPECT_EQ(std::vector<std::string>({"config.ini", "empty.ini"}), dir.names());
    EXPECT_FALSE(settings_ensure_operator_key(dir.file("absent.ini")));
}

struct ReplaceCase {
    const char* name;
    std::string before;
    std::string after;
};

TEST_F(SettingsTest, ReplaceKeyRewritesEveryMatchingLineOrAppends) {
    const ReplaceCase cases[] = {
        {"one line", "[configuration]\nautostart = 0 ;\ngw_id = a ;\n",
         "[configuration]\nautostart = 1 ;\ngw_id = a ;\n"},
        {"several lines", "autostart = 0 ;\nx = 1 ;\nautostart = 0 ;\n",
         "autostart = 1 ;\nx = 1 ;\nautostart = 1 ;\n"},
        {"no line", "[configuration]\ngw_id = a ;\n",
         "[configuration]\ngw_id = a ;\nautostart = 1 ;\n"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("config.ini", c.before);
        // Every line matching the prefix is replaced by the whole new line; when none matches, the
        // new line is appended at the end.
        ASSERT_TRUE(settings_replace_key("autostart =", "autostart = 1 ;\n", path));
        EXPECT_EQ(c.after, dir.read("config.ini"));
        EXPECT_EQ(std::vector<std::string>{"config.ini"}, dir.names()) << "no temporary file left";
    }
}

TEST_F(SettingsTest, ReplaceKeyMakesNoFileThatIsMissing) {
    // Replacing in an absent file fails and creates nothing.
    EXPECT_FALSE(settings_replace_key("autostart =", "x\n", dir.file("absent.ini")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.ini")));
}

TEST_F(SettingsTest, ValuesWithLineBreaksAreRefusedAndTheFileStays) {
    std::string path = dir.write("config.ini", "[configuration]\nrad_server = 10.0.0.1 ;\n");
    // A line break or carriage return in a value would start a line of its own, such as a second
    // rad_server. Every writer refuses such a value, and the file stays as it was.
    for (const char* value : {"k\nrad_server = 6.6.6.6", "k\rrad_server = 6.6.6.6", "k\n"}) {
        Settings v;
        v.api_key = value;
        EXPECT_FALSE(settings_write_full(v, path));
        EXPECT_FALSE(settings_set_and_dump("api_key", value, path));
        EXPECT_FALSE(
            settings_replace_key("api_key =", std::string("api_key = ") + value + " ;\n", path));
        EXPECT_EQ("[configuration]\nrad_server = 10.0.0.1 ;\n", dir.read("config.ini"));
    }
    // A value that needs quotes and holds both kinds cannot be written either.
    Settings both;
    // A value that needs quotes and holds both quote kinds is refused and logged instead of being
    // written in a form that would not read back.
    both.api_key = "it's \"x\";";
    EXPECT_FALSE(settings_write_full(both, path));
    EXPECT_TRUE(fake.logged_containing(
        "Refused to write api_key: the configuration file cannot hold its value"));
}

TEST_F(SettingsTest, QuotedValuesComeBackWhole) {
    // Values with a semicolon, #, edge spaces, quotes, a trailing backslash or an equals sign, and
    // the empty value, must each read back exactly, both after a full write and after a dump.
    const std::string values[] = {"Gold; Plan", "#1 plan", " padded ", "\"quoted\"",
                                  "ends\\",     "it's;",   "a=b",      ""};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        Settings v;
        v.api_net_plan_name = value;
        ASSERT_TRUE(settings_write_full(v, dir.file("config.ini")));
        EXPECT_EQ(value, current_settings()->api_net_plan_name);
        // The dump writes every value of the file again; it must read back too.
        ASSERT_TRUE(settings_set_and_dump("gw_id", value, dir.file("config.ini")));
        // Loading again reads what the dump itself wrote.
        ASSERT_TRUE(settings_load(dir.file("config.ini")));
        EXPECT_EQ(value, current_settings()->api_net_plan_name);
        EXPECT_EQ(value, current_settings()->gw_id);
    }
    // Only values that need it are quoted: the semicolon makes the first quoted, while a plain
    // space leaves the second bare.
    EXPECT_EQ("api_net_plan_name = \"Gold; Plan\" ;\n",
              settings_line("api_net_plan_name", "Gold; Plan"));
    EXPECT_EQ("gw_id = Gold Plan ;\n", settings_line("gw_id", "Gold Plan"));
}

TEST_F(SettingsTest, AFailedWriteLeavesTheWholeOldFile) {
    const std::string before = "[configuration]\ngw_id = kept ;\nautostart = 0 ;\n";
    std::string path = dir.write("config.ini", before);
    Settings v;
    v.api_key = "k";
    // With the size limit in place, as on a full flash, each of the three writers fails. The old
    // file must stay whole and no other file may be left.
    FileSizeLimit full_flash(16);
    EXPECT_FALSE(settings_write_full(v, path));
    EXPECT_FALSE(settings_set_and_dump("hotspot_srv_addr", "http://login.example/", path));
    EXPECT_FALSE(settings_replace_key("autostart =", "autostart = 1 ;\n", path));
    EXPECT_EQ(before, dir.read("config.ini"));
    EXPECT_EQ(std::vector<std::string>{"config.ini"}, dir.names());
}

TEST_F(SettingsTest, SetAndDumpKeepsOtherKeys) {
    std::string path =
        dir.write("config.ini", "[configuration]\nhotspot_srv_addr = http://old/ ;\ngw_id = g ;\n");
    // Only the named key changes, and the reload shows that the file's other keys were kept.
    ASSERT_TRUE(settings_set_and_dump("hotspot_srv_addr", "http://new/", path));
    ASSERT_TRUE(settings_load(path));
    EXPECT_EQ("http://new/", current_settings()->hotspot_srv_addr);
    EXPECT_EQ("g", current_settings()->gw_id);
}

}  // namespace
