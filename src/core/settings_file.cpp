#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "core/deployment.h"
#include "core/file_closer.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/random_text.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "iniparser.h"

namespace {

constexpr int DEFAULT_ADMIN_IDLE_SECONDS = 1800;
constexpr int DEFAULT_GARDEN_NAME_SECONDS = 3600;
constexpr size_t OPERATOR_KEY_CHARS = 32;

struct DictionaryFree {
    void operator()(dictionary* d) const { iniparser_freedict(d); }
};
using Dictionary = std::unique_ptr<dictionary, DictionaryFree>;

std::string text(dictionary* d, const char* field, const char* fallback) {
    std::string key = std::string("configuration:") + field;
    return iniparser_getstring(d, key.c_str(), fallback);
}

int number(dictionary* d, const char* field, int fallback) {
    std::string key = std::string("configuration:") + field;
    return iniparser_getint(d, key.c_str(), fallback);
}

// "iptables" or "nftables"; anything else is logged and read as "iptables",
// the firewall every router of the daemon could drive before.
std::string firewall_backend_setting(dictionary* d) {
    const std::string value = text(d, "firewall_backend", "iptables");
    if (value == "iptables" || value == "nftables") return value;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "firewall_backend = %s is neither iptables nor nftables: iptables is used",
                value.c_str());
    return "iptables";
}

// A number outside its bounds takes the default, with a log line.
int bounded_number(dictionary* d, const char* field, int low, int high, int fallback) {
    const int value = number(d, field, fallback);
    if (value >= low && value <= high) return value;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "%s = %d is outside %d..%d: %d is used", field, value, low, high, fallback);
    return fallback;
}

Settings settings_from(dictionary* d) {
    Settings s;
    s.gw_id = text(d, "gw_id", "pemberlux_1");
    s.hotspot_srv_addr = text(d, "hotspot_srv_addr", deployment().login_url.c_str());
    s.gw_inteface = text(d, "gw_inteface", "br-lan");
    s.gw_addr = text(d, "gw_addr", "10.200.0.1");
    s.speed_limit = text(d, "speed_limit", "50");
    s.max_inactive_time = text(d, "max_inactive_time", "900");
    s.is_service = number(d, "is_service", 1);
    s.auth_encr = number(d, "auth_encr", 0);
    s.interval = number(d, "interval", 5);
    s.autostart = number(d, "autostart", 0);
    s.http_port = number(d, "http_port", 80);
    s.ssl_port = number(d, "ssl_port", 443);
    s.enc_login = number(d, "enc_login", 0);
    s.hs_login = number(d, "hs_login", 0);
    s.rad_authport = number(d, "rad_authport", 1812);
    s.rad_acctport = number(d, "rad_acctport", 1813);
    s.rad_coaport = number(d, "rad_coaport", 3799);
    s.rad_secret = text(d, "rad_secret", "kopram");
    s.rad_server2 = text(d, "rad_server2", deployment().radius_server2.c_str());
    s.rad_server = text(d, "rad_server", deployment().radius_server.c_str());
    s.rad_timeout = number(d, "rad_timeout", 8);
    s.is_radius = number(d, "is_radius", 0);
    s.web_folder = text(d, "web_folder", "Default");
    s.dns_server = text(d, "dns_server", "8.8.8.8");
    s.enabled_https_redir = number(d, "enabled_https_redir", 0);
    s.dns_web_filtering = number(d, "dns_web_filtering", 0);
    s.dns_web_filter_ip = text(d, "dns_web_filter_ip", deployment().dns_filter_ip.c_str());
    s.auto_update = number(d, "auto_update", 1);
    s.ip_based_auth = number(d, "ip_based_auth", 0);
    s.api_key = text(d, "api_key", "00-00-00-00-00");
    s.controller_addr = text(d, "controller_addr", deployment().controller_host.c_str());
    s.controller_port = text(d, "controller_port", "4446");
    s.master_slave = number(d, "master_slave", 0);
    s.api_net_plan = text(d, "api_net_plan", "1");
    s.api_net_plan_name = text(d, "api_net_plan_name", "Unknow Plan");
    s.api_url = text(d, "api_url", deployment().api_url.c_str());
    s.api_show_connect = number(d, "api_show_connect", 1);
    s.rad_require_message_authenticator = number(d, "rad_require_message_authenticator", 0);
    s.api_secret_key = text(d, "api_secret_key", deployment().api_secret_key.c_str());
    s.api_operator_key = text(d, "api_operator_key", "");
    s.admin_idle_timeout = number(d, "admin_idle_timeout", DEFAULT_ADMIN_IDLE_SECONDS);
    s.roam_ready_timeout = number(d, "roam_ready_timeout", 10);
    s.firewall_backend = firewall_backend_setting(d);
    s.walled_garden_name_timeout =
        bounded_number(d, "walled_garden_name_timeout", 60, 86400, DEFAULT_GARDEN_NAME_SECONDS);
    s.update_command = text(d, "update_command", "");
    s.portal_name = text(d, "portal_name", "");
    s.venue_info_url = text(d, "venue_info_url", "");
    return s;
}

// The value as the INI reader takes it back whole: bare when it can be,
// else in double or single quotes (the reader strips blanks around a bare
// value, ends it at ";" or "#", and a line ending in "\\" continues on the
// next). None for a line break, or for a value needing quotes that holds both.
std::optional<std::string> ini_value_text(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    bool bare =
        value.empty() || (value.find_first_of(";#") == std::string::npos &&
                          !isblank(static_cast<unsigned char>(value.front())) &&
                          !isblank(static_cast<unsigned char>(value.back())) &&
                          value.front() != '"' && value.front() != '\'' && value.back() != '\\');
    if (bare) return value;
    if (value.find('"') == std::string::npos) return '"' + value + '"';
    if (value.find('\'') == std::string::npos) return "'" + value + "'";
    return std::nullopt;
}

void log_refused(const std::string& key) {
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                "Refused to write %s: the configuration file cannot hold its value", key.c_str());
}

// Every value of the parsed file in the form the INI library's dump must
// write so that it reads back the same (the dump writes values as they are).
void quote_for_dump(dictionary* d) {
    for (ssize_t i = 0; i < d->size; ++i) {
        if (d->key[i] == nullptr || d->val[i] == nullptr) continue;
        std::optional<std::string> text = ini_value_text(d->val[i]);
        if (text && *text != d->val[i]) iniparser_set(d, d->key[i], text->c_str());
    }
}

// Writers of the file take turns, so that no rewrite is lost to another.
std::mutex writers_mutex;

}  // namespace

int settings_load(const std::string& path) {
    Dictionary d(iniparser_load(path.c_str()));
    if (!d) return -1;
    settings_make_current(std::make_shared<const Settings>(settings_from(d.get())));
    return 0;
}

std::optional<std::string> settings_line(const std::string& key, const std::string& value) {
    std::optional<std::string> text = ini_value_text(value);
    if (!text) {
        log_refused(key);
        return std::nullopt;
    }
    return key + " = " + *text + " ;\n";
}

std::optional<std::string> settings_full_text(const SettingsTemplate& v) {
    bool refused = false;
    std::string out = "[configuration]\n\n";
    auto line = [&](const char* key, const std::string& value) {
        std::optional<std::string> text = settings_line(key, value);
        refused = refused || !text;
        out += text.value_or("");
    };
    auto number = [&](const char* key, int value) { line(key, std::to_string(value)); };
    line("hotspot_srv_addr", v.hotspot_srv_addr);
    line("gw_inteface", "br-lan");
    line("gw_addr", "10.200.0.1");
    line("speed_limit", "999");
    number("max_inactive_time", v.max_inactive_time);
    line("gw_id", "hotspot_1");
    line("is_service", "1");
    line("auth_encr", "0");
    line("interval", "5");
    number("autostart", v.autostart);
    line("http_port", "80");
    line("ssl_port", "463");
    line("enc_login", "0");
    line("rad_acctport", "1813");
    line("rad_authport", "1812");
    line("rad_coaport", "3799");
    line("rad_secret", v.rad_secret);
    line("rad_server2", v.rad_server2);
    line("rad_server", v.rad_server);
    number("rad_timeout", v.rad_timeout);
    line("is_radius", "1");
    line("web_folder", "Default");
    line("dns_server", "208.67.222.222");
    line("local_hs", "0");
    number("enabled_https_redir", v.enabled_https_redir);
    number("dns_web_filtering", v.dns_web_filtering);
    line("dns_web_filter_ip", v.dns_web_filter_ip);
    number("auto_update", v.auto_update);
    number("master_slave", v.master_slave);
    number("ip_based_auth", v.ip_based_auth);
    line("api_key", v.api_key);
    number("api_show_connect", v.api_show_connect);
    line("api_net_plan", v.api_net_plan);
    line("api_net_plan_name", v.api_net_plan_name);
    line("api_url", v.api_url);
    line("controller_addr", v.controller_addr);
    line("controller_port", v.controller_port);
    if (v.rad_require_message_authenticator == 1) line("rad_require_message_authenticator", "1");
    line("api_secret_key", v.api_secret_key);
    if (!v.api_operator_key.empty()) line("api_operator_key", v.api_operator_key);
    number("admin_idle_timeout", v.admin_idle_timeout);
    number("roam_ready_timeout", v.roam_ready_timeout);
    line("firewall_backend", v.firewall_backend);
    number("walled_garden_name_timeout", v.walled_garden_name_timeout);
    if (!v.update_command.empty()) line("update_command", v.update_command);
    if (!v.portal_name.empty()) line("portal_name", v.portal_name);
    if (!v.venue_info_url.empty()) line("venue_info_url", v.venue_info_url);
    out += "\n";
    if (refused) return std::nullopt;
    return out;
}

int settings_write_full(const SettingsTemplate& values, const std::string& path) {
    std::optional<std::string> text = settings_full_text(values);
    if (!text) return -1;
    {
        std::lock_guard<std::mutex> lock(writers_mutex);
        if (file_replace_text(path, path + ".new", *text) != 0) return -1;
    }
    return settings_load(path);
}

int settings_replace_key(const std::string& pattern, const std::string& line,
                         const std::string& path, const std::string& temp_path) {
    if (!is_one_line(line)) {
        log_refused(pattern);
        return -1;
    }
    std::lock_guard<std::mutex> lock(writers_mutex);
    UniqueFile in(fopen(path.c_str(), "re"));
    if (!in) return -1;
    std::string text;
    bool replaced = false;
    char piece[256];
    while (fgets(piece, sizeof piece, in.get())) {
        bool match = std::string(piece).find(pattern) != std::string::npos;
        text += match ? line : piece;
        replaced = replaced || match;
    }
    if (!replaced) text += line;
    return file_replace_text(path, temp_path, text);
}

int settings_set_and_dump(const std::string& key, const std::string& value,
                          const std::string& path) {
    if (!ini_value_text(value)) {
        log_refused(key);
        return -1;
    }
    std::lock_guard<std::mutex> lock(writers_mutex);
    Dictionary d(iniparser_load(path.c_str()));
    if (!d) return -1;
    std::string entry = "configuration:" + key;
    if (iniparser_set(d.get(), entry.c_str(), value.c_str()) != 0) return -1;
    quote_for_dump(d.get());
    return file_replace(path, path + ".new", [&](std::FILE* file) {
        iniparser_dump_ini(d.get(), file);
        return std::ferror(file) == 0;
    });
}

int radius_timeout_seconds(const Settings& settings) {
    return settings.rad_timeout == 8000 ? 8 : settings.rad_timeout;
}

int admin_idle_seconds(const Settings& settings) {
    return settings.admin_idle_timeout < 1 ? DEFAULT_ADMIN_IDLE_SECONDS
                                           : settings.admin_idle_timeout;
}

int settings_ensure_operator_key(const std::string& path) {
    if (settings_load(path) != 0) return -1;
    if (!current_settings()->api_operator_key.empty()) return 0;
    std::optional<std::string> key = random_text(OPERATOR_KEY_CHARS, HEX_DIGITS);
    if (!key || settings_replace_key("api_operator_key =", "api_operator_key = " + *key + " ;\n",
                                     path, path + ".new") != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Cannot write a new api_operator_key into %s", path.c_str());
        return -1;
    }
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "A new api_operator_key was written into %s", path.c_str());
    return settings_load(path);
}
