// What the administration endpoints reach beyond the request: the files they
// read and write, and the operations of other subsystems they start. The
// daemon's entry installs the real operations; tests record them. An empty
// hook does nothing. Hooks are installed by value and kept under a lock;
// every use takes a copy (the daemon's one way of wiring hooks, see
// tolvarinmesh.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/device_info.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/paths.h"
#include "portal/admin_setup_code.h"
#include "portal/device_radios.h"

inline constexpr const char* ADMIN_PASSWORDS_PATH = "/www/tolvarinmesh/.spasswd";
// Realm of the administrator's entry in the passwords file.
inline constexpr const char* ADMIN_REALM = "admin.hotspot.example";

struct AdminPaths {
    std::string passwords = ADMIN_PASSWORDS_PATH;
    std::string setup_code = ADMIN_SETUP_CODE_PATH;
    std::string config = CONFIG_FILE_PATH;
    std::string whitelist = WHITELIST_PATH;
    std::string device_whitelist = DEVICE_WHITELIST_PATH;
    std::string dnsmasq_conf = DNSMASQ_CONF_PATH;
    std::string uptime = UPTIME_PATH;
    std::string modem_db = "/etc/modem_db";
    std::string firmware_dir = "/tmp";
    std::string certificate = SSL_CERT_PATH;
    // Goes before every sysfs path the modem list reads.
    std::string sys_root;
};

struct AdminHooks {
    // The controller reports this access point's settings at its next tick.
    std::function<void()> records_changed;
    // The controller reads the radios again after a Wi-Fi change.
    std::function<void()> read_radio_info;
    // The controller's copy of the LAN DNS servers.
    std::function<void()> refresh_lan_dns;
    // The captive chains in, and out with the hotspot switched off (a plain
    // router, nothing of the daemon's closing the LAN).
    std::function<void()> start_hotspot;
    std::function<void()> stop_hotspot;
    // Flushes the file systems and restarts the router; returns only when
    // the restart failed.
    std::function<void()> reboot;
    // The daemon starts again in place with every session kept (as on
    // SIGHUP); returns only when that failed.
    std::function<void()> reload_keeping_sessions;
    // The RNDIS modem's network interface ("" when there is none).
    std::function<std::string()> rndis_interface = rndis_interface_name;
    // The display values again (after a login).
    std::function<void(const Settings&)> display_refresh = device_info_refresh;
    // The captive-portal API follows new settings (its name, on or off);
    // why it is off, none when it is on.
    std::function<std::optional<std::string>(const Settings&)> captive_api_follow;
};

AdminPaths& admin_paths();
void install_admin_hooks(AdminHooks hooks);
AdminHooks admin_hooks();

// Runs a hook when it is set.
template <typename Hook, typename... Args>
void admin_run(const Hook& hook, Args&&... args) {
    if (hook) hook(std::forward<Args>(args)...);
}
