/*
 * Applies a settings record from the controller to this access point, or forwards it when it names
 * another one. For its own MAC each optional field present in the record is written in turn:
 * wireless keys through UCI, lines of the config and dnsmasq files, a possible firmware update,
 * the LAN DNS option, the walled-garden groups and the custom list. Reporting is off for the whole
 * run and back on at the end; the radios restart only when a wireless key changed, and a requested
 * reboot or a DNS change runs the reboot hook. Hooks installed by the process supply reboot, NAT
 * removal and update queries; a missing hook is skipped or yields a default value.
 */
#include "controller/sctrl_wifi_settings.h"

#include <cstdlib>

#include "controller/sctrl_dhcp_option.h"
#include "controller/sctrl_group.h"
#include "controller/sctrl_radio.h"
#include "controller/sctrl_records.h"
#include "controller/sctrl_walled_garden.h"
#include "core/daemon_state.h"
#include "core/dns_filter_line.h"
#include "core/env.h"
#include "core/firmware_update.h"
#include "core/guarded.h"
#include "core/guest_wifi_key.h"
#include "core/log.h"
#include "core/restart.h"
#include "core/runners.h"
#include "core/settings.h"
#include "core/uci.h"
#include "core/version_check.h"
#include "firewall/dnsmasq_conf.h"

namespace {

Guarded<SctrlSettingsHooks>& installed_hooks() {
    static Guarded<SctrlSettingsHooks> hooks;
    return hooks;
}

// The groups in the order their blocks stand in the file, as indexes of
// SCTRL_GROUP_TAGS (ids 040, 043, 044, 041, 047, 042, 045, 046).
constexpr int GROUP_FILE_ORDER[8] = {0, 3, 4, 1, 7, 2, 5, 6};

using Value = std::optional<std::string>;

std::string radio_key(const char* format, int radio) { return format_alloc(format, radio); }

// "key=\"value\"" for key with the radio index.
bool set_quoted(const char* key_format, int radio, const std::string& value) {
    const std::string key = radio_key(key_format, radio);
    // The boolean from uci_set_if_changed is what callers treat as "changed".
    return uci_set_if_changed(key, key + "=\"" + value + "\"", value);
}

bool set_bare(const char* key_format, int radio, const std::string& value) {
    const std::string key = radio_key(key_format, radio);
    return uci_set_if_changed(key, key + "=" + value, value);
}

// The items between commas, empty ones kept in their place.
std::vector<std::string> positional_items(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // Example: "a,,c" gives a, an empty item, c; an empty text gives one empty item.
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(text.substr(start, comma - start));
    items.push_back(text.substr(start));
    return items;
}

// The n-th item goes to radio n; an empty item leaves its radio alone.
bool set_per_radio(const char* key_format, const Value& list, int radios) {
    if (!list) return false;
    bool changed = false;
    const std::vector<std::string> items = positional_items(*list);
    // Items past the radio count are ignored, and radios past the item count keep their values.
    for (int radio = 0; radio < radios && radio < static_cast<int>(items.size()); ++radio) {
        if (!items[radio].empty() && set_quoted(key_format, radio, items[radio])) changed = true;
    }
    return changed;
}

// Every Wi-Fi key of the record; true when any changed.
bool apply_wifi(const SctrlWifiSettings& s) {
    const int radios = sctrl_radio_count();
    bool changed = false;
    for (int radio = 0; radio < radios; ++radio) {
        // These settings are written alike for every radio; only channels and powers differ per
        // radio.
        if (s.default_ssid && set_quoted("wireless.default_radio%d.ssid", radio, *s.default_ssid))
            changed = true;
        if (s.guest_ssid && set_quoted("wireless.guest%d.ssid", radio, *s.guest_ssid))
            changed = true;
        if (s.default_radio_disabled &&
            set_bare("wireless.default_radio%d.disabled", radio, *s.default_radio_disabled))
            changed = true;
        if (s.guest_disabled && set_bare("wireless.guest%d.disabled", radio, *s.guest_disabled))
            changed = true;
        // A key of "0" opens the guest network.
        if (s.guest_key && guest_wifi_set_key(radio, *s.guest_key == "0", *s.guest_key))
            changed = true;
    }
    // Channels and powers are wireless keys too: they take effect with the commit.
    if (set_per_radio("wireless.radio%d.channel", s.channels, radios)) changed = true;
    if (set_per_radio("wireless.radio%d.txpower", s.tx_powers, radios)) changed = true;
    return changed;
}

void write_config_line(const char* pattern, const char* key, const Value& value) {
    if (!value) return;
    const SctrlSettingsPaths& paths = sctrl_settings_paths();
    // Nothing is written when settings_line gives no line for the value.
    if (std::optional<std::string> line = settings_line(key, *value))
        settings_replace_key(pattern, *line, paths.config);
}

// The dnsmasq server line follows the filtering switch and address of the
// record; a switch the record leaves alone is the configured one.
void write_dns_filter_line(const SctrlWifiSettings& s) {
    int filtering = 0;
    if (s.dns_web_filtering) {
        // atoi gives 0 for a switch that is not a number.
        filtering = atoi(s.dns_web_filtering->c_str());
    } else if (std::shared_ptr<const Settings> settings = current_settings()) {
        filtering = settings->dns_web_filtering;
    }
    const SctrlSettingsPaths& paths = sctrl_settings_paths();
    // Dereferences dns_web_filter_ip, so it must be called only when the record carries it, as
    // write_config does.
    conf_replace_line_strict("server=", dns_filter_line(filtering, *s.dns_web_filter_ip),
                             paths.dnsmasq_conf);
}

void write_config(const SctrlWifiSettings& s) {
    write_config_line("autostart =", "autostart", s.autostart);
    write_config_line("dns_web_filtering =", "dns_web_filtering", s.dns_web_filtering);
    // Both lines are rewritten only when the record carries an address; a changed switch alone
    // leaves the dnsmasq line as it was.
    if (s.dns_web_filter_ip) {
        write_dns_filter_line(s);
        write_config_line("dns_web_filter_ip =", "dns_web_filter_ip", s.dns_web_filter_ip);
    }
    write_config_line("max_inactive_time =", "max_inactive_time", s.max_inactive_time);
    write_config_line("auto_update =", "auto_update", s.auto_update);
    write_config_line("enabled_https_redir =", "enabled_https_redir", s.https_redirect);
}

template <typename Result>
Result ask(const std::function<Result()>& hook) {
    // A missing hook gives a value-initialised Result: false, an empty string or an empty
    // optional.
    return hook ? hook() : Result{};
}

void run(const std::function<void()>& hook) {
    if (hook) hook();
}

void captive_chains_out() {
    // Acts only when the hotspot flag is exactly 1; the flag is cleared after the undo hook.
    if (daemon_state().hotspot_enabled != 1) return;
    run(sctrl_settings_hooks().undo_nat);
    daemon_state().hotspot_enabled = 0;
}

// The process ends for the firmware update when a newer version exists.
void update_if_requested(const SctrlWifiSettings& s) {
    const SctrlSettingsHooks hooks = sctrl_settings_hooks();
    // Only the exact value "1" requests an update.
    if (!s.update_request || *s.update_request != "1" || !ask(hooks.update_available)) return;
    std::optional<std::string> latest = ask(hooks.latest_version);
    // Goes on only when version_compare returns -1, that is, when the latest version is newer than
    // the running one.
    if (!latest || version_compare(CURRENT_VERSION, *latest) != -1) return;
    const std::string command = ask(hooks.update_command);
    // Without an update command the newer version is reported as unavailable instead.
    if (command.empty()) {
        firmware_update_unavailable(*latest);
        return;
    }
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "Update to %s requested",
                latest->c_str());
    firmware_update_install(command, *latest, "update requested");
}

// True when the LAN's DNS option changed (the router then restarts). A
// value equal to what this access point reports changes nothing.
bool apply_dns_servers(const Value& servers) {
    if (!servers || *servers == sctrl_read_lan_dhcp_option()) return false;
    // Example: servers "a,b" give the option "6,a,b".
    const std::string option = "6," + *servers;
    if (!uci_set_if_changed("dhcp.lan.dhcp_option", "dhcp.lan.dhcp_option=\"" + option + "\"",
                            option))
        return false;
    // Reached only when the option changed: ra_management is set, dhcp committed and the option
    // read again.
    uci_set_if_changed("dhcp.lan.ra_management", "dhcp.lan.ra_management=\"1\"", "1");
    uci_commit("dhcp");
    sctrl_read_lan_dhcp_option();
    return true;
}

// A group the record leaves alone keeps its state.
void apply_groups(const SctrlWifiSettings& s) {
    bool any = false;
    // A record with no group field leaves the file untouched; otherwise the whole group half is
    // rebuilt.
    for (const Value& group : s.groups) any = any || group.has_value();
    if (!any) return;
    const SctrlGroupPatterns patterns =
        sctrl_read_group_patterns(sctrl_settings_paths().garden_groups);
    std::string text;
    for (int index : GROUP_FILE_ORDER) {
        const char* tag = SCTRL_GROUP_TAGS[index];
        const Value& value = s.groups[index];
        // A present value other than "0" turns a group on; an absent one keeps whether its tag
        // stands before the marker now. GROUP_FILE_ORDER keeps the blocks in file order.
        if (value ? *value != "0" : sctrl_group_on(tag) == 1)
            text += sctrl_group_block(tag, patterns).value_or("");
    }
    // The own group's block always comes last, since its tag is always known.
    text += sctrl_group_block(SCTRL_OWN_GROUP_TAG, patterns).value_or("");
    const std::string& path = sctrl_settings_paths().whitelist;
    sctrl_write_groups(path, text);
    // The reload runs even when the write fails, taking the file as it stands.
    sctrl_reload_walled_garden(path);
}

void apply_custom_list(const Value& list) {
    if (!list) return;
    const std::string& path = sctrl_settings_paths().whitelist;
    sctrl_write_custom_list(path, *list);
    sctrl_reload_walled_garden(path);
}

void restart_radios() {
    uci_commit("wireless && wifi");
    // Waits SCTRL_WIFI_RESTART_SECONDS in one-second sleeps before the radio info is read again.
    for (unsigned second = 0; second < SCTRL_WIFI_RESTART_SECONDS; ++second) env().sleep_ms(1000);
    sctrl_read_radio_info();
}

void reboot_for_new_settings() {
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "Reboot for the new settings");
    // The captive chains go before the reboot hook runs.
    captive_chains_out();
    run(sctrl_settings_hooks().reboot);
}

}  // namespace

SctrlSettingsPaths& sctrl_settings_paths() {
    static SctrlSettingsPaths paths;
    return paths;
}

void install_sctrl_settings_hooks(SctrlSettingsHooks hooks) { installed_hooks().set(hooks); }

// Returns by value, so callers hold their own copy of the hooks.
SctrlSettingsHooks sctrl_settings_hooks() { return installed_hooks().get(); }

void sctrl_on_wifi_settings(const SctrlRecord& record, const std::string& text) {
    const SctrlWifiSettings s = sctrl_read_wifi_settings(record);
    const SctrlGroupHooks group = sctrl_group_hooks();
    const std::string own_mac = group.own_mac();
    // A record naming no access point is ignored.
    if (!s.ap_mac) return;
    // With no own MAC known every record counts as foreign; a master forwards it, a slave drops
    // it.
    if (own_mac.empty() || *s.ap_mac != own_mac) {
        if (group.is_master()) group.forward_to_ap(*s.ap_mac, text);
        return;
    }

    // If an update or reboot ends the process, reporting is not turned back on.
    group.set_reporting(false);
    const bool wifi_changed = apply_wifi(s);
    write_config(s);
    update_if_requested(s);
    const bool dns_changed = apply_dns_servers(s.dns_servers);
    apply_groups(s);
    apply_custom_list(s.custom_list);
    // The radios restart once, after all file writes, and only for a changed wireless key.
    if (wifi_changed) restart_radios();
    // A reboot value other than "0", or a changed DNS option, reboots.
    if ((s.reboot && *s.reboot != "0") || dns_changed) reboot_for_new_settings();
    group.set_reporting(true);
}
