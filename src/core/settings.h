// The daemon's persistent settings: one INI file, section "configuration".
// A load builds a new immutable record and makes it current; readers keep the
// shared_ptr they got, so a reload by the admin API never pulls a record from
// under another thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/deployment.h"

inline constexpr const char* CONFIG_FILE_PATH = "/etc/tolvarinmeshconfig.ini";

struct Settings {
    std::string gw_id;
    std::string hotspot_srv_addr;
    std::string gw_inteface;
    std::string gw_addr;
    std::string speed_limit;
    std::string max_inactive_time;
    int is_service = 0;
    int auth_encr = 0;
    int interval = 0;
    int autostart = 0;
    int http_port = 0;
    int ssl_port = 0;
    int enc_login = 0;
    int hs_login = 0;
    int rad_authport = 0;
    int rad_acctport = 0;
    int rad_coaport = 0;
    std::string rad_secret;
    std::string rad_server2;
    std::string rad_server;
    int rad_timeout = 0;
    int is_radius = 0;
    std::string web_folder;
    std::string dns_server;
    int enabled_https_redir = 0;
    int dns_web_filtering = 0;
    std::string dns_web_filter_ip;
    int auto_update = 0;
    int ip_based_auth = 0;
    std::string api_key;
    std::string controller_addr;
    std::string controller_port;
    int master_slave = 0;
    std::string api_net_plan;
    std::string api_net_plan_name;
    std::string api_url;
    int api_show_connect = 0;
    // 1: every RADIUS server must sign its replies to Access-Requests from
    // the first one on. Not in the defined set of keys; absent means 0.
    int rad_require_message_authenticator = 0;
    // The portal API's key, which the login pages carry (absent: the
    // compiled-in key), and the operator's own key for the throttle, made
    // at start-up when absent. Neither matches when empty.
    std::string api_secret_key;
    std::string api_operator_key;
    // Seconds without use after which the administrator's token ends.
    int admin_idle_timeout = 0;
    // Seconds that the rules of a client who associated here while its
    // session is held elsewhere stand without the hand-over.
    int roam_ready_timeout = 10;
    // The router's firewall the daemon drives: "iptables" or "nftables"
    // (its own nftables table beside OpenWrt's fw4). Another value in the
    // file reads as "iptables".
    std::string firewall_backend = "iptables";
    // Seconds that an address resolved for a walled-garden name stays let
    // through after its last look-up; 60 to 86400.
    int walled_garden_name_timeout = 3600;
    // The program that installs new firmware (given the version); empty:
    // nothing on this router installs firmware, so no update exit happens.
    std::string update_command;
    // The router's host name in the captive-portal API's URI (RFC 8908),
    // which a certificate must be valid for; empty: no API. The venue's
    // information page the API names; empty: none.
    std::string portal_name;
    std::string venue_info_url;
};

// Parses the INI file and makes a new record current. false when the file is
// missing or cannot be parsed; the current record is then left alone.
bool settings_load(const std::string& path = CONFIG_FILE_PATH);

// One line "key = value ;\n" of the file, the value written so that the
// loader takes it back whole: bare, or quoted when it holds ";" or "#" or
// blanks at its ends. None (and a log record) for a value with a line
// break, which could add keys of its own.
std::optional<std::string> settings_line(const std::string& key, const std::string& value);

// The record that a file without any key loads as.
Settings settings_defaults();

// The text settings_write_full writes: every key in the template's order,
// most with the record's value, some with fixed values whatever the record
// holds (see settings_table.cpp). None when a value is refused.
std::optional<std::string> settings_full_text(const Settings& values);
// Writes the whole file from the template (replaced whole, readable by root
// alone: it holds the RADIUS secret and the operator key; file_replace.h),
// then loads it. false when a value is refused or the file cannot be
// written or loaded; the file is then as it was.
bool settings_write_full(const Settings& values, const std::string& path = CONFIG_FILE_PATH);

// Copies the file line by line (pieces of at most 255 characters), writing
// `line` instead of every line containing `pattern` and appending it when
// none did, and replaces the file with the copy (as settings_write_full).
// false, with nothing changed, when the line holds a line break before its
// end or a file cannot be read or written.
bool settings_replace_key(const std::string& pattern, const std::string& line,
                          const std::string& path = CONFIG_FILE_PATH);

// Sets "configuration:KEY" in the parsed file and writes it back in the INI
// library's own layout (replaced as settings_write_full), values quoted
// where the loader needs it. false when the value is refused or the file
// cannot be parsed or written.
bool settings_set_and_dump(const std::string& key, const std::string& value,
                           const std::string& path = CONFIG_FILE_PATH);

// The RADIUS time-out in seconds; the legacy value 8000 means 8.
int radius_timeout_seconds(const Settings& settings);

// The administrator's idle time-out in seconds; a value below 1 means the
// default 1800, never "no time-out".
int admin_idle_seconds(const Settings& settings);

// Start-up: when the file holds no operator key, makes a random one and
// appends it to the file (settings_replace_key), then loads the file.
// The key itself is never logged. false when it could not be written.
bool settings_ensure_operator_key(const std::string& path = CONFIG_FILE_PATH);

// The current settings; null until the first successful load.
std::shared_ptr<const Settings> current_settings();
// Makes a record current (loads do this; tests may too).
void settings_make_current(std::shared_ptr<const Settings> settings);
