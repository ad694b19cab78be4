// The Wi-Fi settings record: the central controller changes one access
// point's Wi-Fi, a few configuration keys, the LAN's DNS servers and the
// walled garden. The master passes a record for another access point on to
// it; the access point it names applies it. An absent value leaves its
// setting alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "controller/sctrl_record_codec.h"
#include "core/paths.h"
#include "core/settings.h"

// The files the handler rewrites (tests point them elsewhere).
struct SctrlSettingsPaths {
    std::string whitelist = WHITELIST_PATH;
    std::string garden_groups = GARDEN_GROUPS_PATH;
    std::string config = CONFIG_FILE_PATH;
    std::string dnsmasq_conf = DNSMASQ_CONF_PATH;
};

// What the handler starts beyond uci and the files. The daemon's entry
// installs the real operations; tests record them. An empty member does
// nothing (or answers false / none). Installed by value and kept under a
// lock; every use takes a copy (the daemon's one way of wiring hooks, see
// tolvarinmesh.cpp).
struct SctrlSettingsHooks {
    // The captive chains out, before the process ends or the router restarts;
    // the hotspot stays enabled, so the LAN stays closed until they stand again.
    std::function<void()> undo_nat;
    // Flushes the file systems and restarts the router; returns only when
    // the restart failed.
    std::function<void()> reboot;
    // A newer firmware exists and automatic update is off.
    std::function<bool()> update_available;
    // The newest firmware version on the download server.
    std::function<std::optional<std::string>()> latest_version;
    // The program that installs firmware; empty when there is none.
    std::function<std::string()> update_command;
};

SctrlSettingsPaths& sctrl_settings_paths();
void install_sctrl_settings_hooks(SctrlSettingsHooks hooks);
SctrlSettingsHooks sctrl_settings_hooks();

// Seconds the radios take to restart after a Wi-Fi commit; waited through
// env().sleep_ms, so tests do not wait.
inline constexpr unsigned SCTRL_WIFI_RESTART_SECONDS = 15;

// Handles a parsed Wi-Fi settings record; text is the record as it came,
// without its zero byte, for passing it on unchanged.
void sctrl_on_wifi_settings(const SctrlRecord& record, const std::string& text);
