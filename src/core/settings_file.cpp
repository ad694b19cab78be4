#include <cstdio>
#include <memory>

#include "core/deployment.h"
#include "core/file_closer.h"
#include "core/settings.h"
#include "iniparser.h"

namespace {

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

Settings settings_from(dictionary* d) {
    Settings s;
    s.gw_id = text(d, "gw_id", "pemberlux_1");
    s.hotspot_srv_addr = text(d, "hotspot_srv_addr", CLOUD_LOGIN_URL);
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
    s.rad_server2 = text(d, "rad_server2", DEFAULT_RADIUS_SERVER2);
    s.rad_server = text(d, "rad_server", DEFAULT_RADIUS_SERVER);
    s.rad_timeout = number(d, "rad_timeout", 8);
    s.is_radius = number(d, "is_radius", 0);
    s.web_folder = text(d, "web_folder", "Default");
    s.dns_server = text(d, "dns_server", "8.8.8.8");
    s.enabled_https_redir = number(d, "enabled_https_redir", 0);
    s.dns_web_filtering = number(d, "dns_web_filtering", 0);
    s.dns_web_filter_ip = text(d, "dns_web_filter_ip", DEFAULT_DNS_FILTER_IP);
    s.auto_update = number(d, "auto_update", 1);
    s.ip_based_auth = number(d, "ip_based_auth", 0);
    s.api_key = text(d, "api_key", "00-00-00-00-00");
    s.controller_addr = text(d, "controller_addr", CONTROLLER_HOST);
    s.controller_port = text(d, "controller_port", "4446");
    s.master_slave = number(d, "master_slave", 0);
    s.api_net_plan = text(d, "api_net_plan", "1");
    s.api_net_plan_name = text(d, "api_net_plan_name", "Unknow Plan");
    s.api_url = text(d, "api_url", CLOUD_API_URL);
    s.api_show_connect = number(d, "api_show_connect", 1);
    return s;
}

void line(std::string& out, const char* key, const std::string& value) {
    out += key;
    out += " = ";
    out += value;
    out += " ;\n";
}

void line(std::string& out, const char* key, int value) { line(out, key, std::to_string(value)); }

}  // namespace

int settings_load(const std::string& path) {
    Dictionary d(iniparser_load(path.c_str()));
    if (!d) return -1;
    settings_make_current(std::make_shared<const Settings>(settings_from(d.get())));
    return 0;
}

std::string settings_full_text(const SettingsTemplate& v) {
    std::string out = "[configuration]\n\n";
    line(out, "hotspot_srv_addr", v.hotspot_srv_addr);
    line(out, "gw_inteface", "br-lan");
    line(out, "gw_addr", "10.200.0.1");
    line(out, "speed_limit", "999");
    line(out, "max_inactive_time", v.max_inactive_time);
    line(out, "gw_id", "hotspot_1");
    line(out, "is_service", "1");
    line(out, "auth_encr", "0");
    line(out, "interval", "5");
    line(out, "autostart", v.autostart);
    line(out, "http_port", "80");
    line(out, "ssl_port", "463");
    line(out, "enc_login", "0");
    line(out, "rad_acctport", "1813");
    line(out, "rad_authport", "1812");
    line(out, "rad_coaport", "3799");
    line(out, "rad_secret", v.rad_secret);
    line(out, "rad_server2", v.rad_server2);
    line(out, "rad_server", v.rad_server);
    line(out, "rad_timeout", v.rad_timeout);
    line(out, "is_radius", "1");
    line(out, "web_folder", "Default");
    line(out, "dns_server", "208.67.222.222");
    line(out, "local_hs", "0");
    line(out, "enabled_https_redir", v.enabled_https_redir);
    line(out, "dns_web_filtering", v.dns_web_filtering);
    line(out, "dns_web_filter_ip", v.dns_web_filter_ip);
    line(out, "auto_update", v.auto_update);
    line(out, "master_slave", v.master_slave);
    line(out, "ip_based_auth", v.ip_based_auth);
    line(out, "api_key", v.api_key);
    line(out, "api_show_connect", v.api_show_connect);
    line(out, "api_net_plan", v.api_net_plan);
    line(out, "api_net_plan_name", v.api_net_plan_name);
    line(out, "api_url", v.api_url);
    line(out, "controller_addr", v.controller_addr);
    line(out, "controller_port", v.controller_port);
    out += "\n";
    return out;
}

int settings_write_full(const SettingsTemplate& values, const std::string& path) {
    std::string content = settings_full_text(values);
    {
        UniqueFile file(fopen(path.c_str(), "w"));
        if (!file) return -1;
        if (fwrite(content.data(), 1, content.size(), file.get()) != content.size()) return -1;
    }
    return settings_load(path);
}

int settings_replace_key(const std::string& pattern, const std::string& line,
                         const std::string& path, const std::string& temp_path) {
    {
        UniqueFile in(fopen(path.c_str(), "r"));
        if (!in) return -1;
        UniqueFile out(fopen(temp_path.c_str(), "w"));
        if (!out) return -1;
        bool replaced = false;
        char piece[256];
        while (fgets(piece, sizeof piece, in.get())) {
            if (std::string(piece).find(pattern) != std::string::npos) {
                fputs(line.c_str(), out.get());
                replaced = true;
            } else {
                fputs(piece, out.get());
            }
        }
        if (!replaced) fputs(line.c_str(), out.get());
        if (fflush(out.get()) != 0) return -1;
    }
    // rename() replaces the file in one step, so a failure never leaves the
    // daemon without a configuration file.
    return rename(temp_path.c_str(), path.c_str()) == 0 ? 0 : -1;
}

int settings_set_and_dump(const std::string& key, const std::string& value,
                          const std::string& path) {
    Dictionary d(iniparser_load(path.c_str()));
    if (!d) return -1;
    std::string entry = "configuration:" + key;
    if (iniparser_set(d.get(), entry.c_str(), value.c_str()) != 0) return -1;
    UniqueFile out(fopen(path.c_str(), "w"));
    if (!out) return -1;
    iniparser_dump_ini(d.get(), out.get());
    return 0;
}

int radius_timeout_seconds(const Settings& settings) {
    return settings.rad_timeout == 8000 ? 8 : settings.rad_timeout;
}
