// The daemon's persistent settings: one INI file, section "configuration".
// A load builds a new immutable record and makes it current; readers keep the
// shared_ptr they got, so a reload by the admin API never pulls a record from
// under another thread.
#pragma once

#include <memory>
#include <string>

inline constexpr const char* CONFIG_FILE_PATH = "/etc/tolvarinmeshconfig.ini";
inline constexpr const char* CONFIG_TEMP_PATH = "/etc/temp.ini";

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
};

// Values of the full-file template that the writer supplies; the other keys
// are written with fixed values.
struct SettingsTemplate {
    std::string hotspot_srv_addr;
    int max_inactive_time = 900;
    int autostart = 0;
    std::string rad_secret;
    std::string rad_server2;
    std::string rad_server;
    int rad_timeout = 8;
    int enabled_https_redir = 0;
    int dns_web_filtering = 0;
    std::string dns_web_filter_ip;
    int auto_update = 1;
    int master_slave = 0;
    int ip_based_auth = 0;
    std::string api_key;
    int api_show_connect = 1;
    std::string api_net_plan;
    std::string api_net_plan_name;
    std::string api_url;
    std::string controller_addr;
    std::string controller_port;
};

// Parses the INI file and makes a new record current. -1 when the file is
// missing or cannot be parsed; the current record is then left alone.
int settings_load(const std::string& path = CONFIG_FILE_PATH);

// The text settings_write_full writes.
std::string settings_full_text(const SettingsTemplate& values);
// Truncates and writes the whole file from the template, then loads it.
// -1 when the file cannot be written or loaded.
int settings_write_full(const SettingsTemplate& values, const std::string& path = CONFIG_FILE_PATH);

// Copies the file line by line (pieces of at most 255 characters) into the
// temporary file, writing `line` instead of every line containing `pattern`
// and appending it when none did, then renames the copy over the file.
// When either file cannot be opened nothing changes (-1).
int settings_replace_key(const std::string& pattern, const std::string& line,
                         const std::string& path = CONFIG_FILE_PATH,
                         const std::string& temp_path = CONFIG_TEMP_PATH);

// Sets "configuration:KEY" in the parsed file and writes it back in the INI
// library's own layout. -1 when the file cannot be parsed or written.
int settings_set_and_dump(const std::string& key, const std::string& value,
                          const std::string& path = CONFIG_FILE_PATH);

// The RADIUS time-out in seconds; the legacy value 8000 means 8.
int radius_timeout_seconds(const Settings& settings);

// The current settings; null until the first successful load.
std::shared_ptr<const Settings> current_settings();
// Makes a record current (loads do this; tests may too).
void settings_make_current(std::shared_ptr<const Settings> settings);
