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

// The current settings; null until the first successful load.
std::shared_ptr<const Settings> current_settings();
// Makes a record current (loads do this; tests may too).
void settings_make_current(std::shared_ptr<const Settings> settings);
