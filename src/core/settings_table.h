// Every key of the settings file, in the order the full-file template writes
// them: how the loader reads each into its Settings member, its default, and
// what the template writes for it. The loader and the template both walk this
// one table, so a key is added, read and written in one place.
#pragma once

#include <span>
#include <string>

#include "core/deployment.h"
#include "core/settings.h"

// Also what an admin_idle_timeout below 1 means.
inline constexpr int DEFAULT_ADMIN_IDLE_SECONDS = 1800;

// How the loader takes a key's value.
enum class SettingKind {
    text,
    number,   // as the INI library reads an integer
    bounded,  // a number within low..high; outside, the default (logged)
    choice,   // the default or the one other choice; anything else, the default (logged)
};

// What the full-file template writes for a key.
enum class SettingWrite {
    value,     // the record's value
    when_set,  // the record's value when set: a text not empty, a number 1
    fixed,     // the row's fixed text, whatever the record holds
    never,     // nothing: the key stays out of the written file
};

struct SettingRow {
    const char* key;
    SettingKind kind;
    // The member the loader fills; both null for a key the loader does not
    // read (it is then written with its fixed text).
    std::string Settings::*text = nullptr;
    int Settings::*number = nullptr;
    // The default: a text, a deployment value, or a number.
    const char* default_text = nullptr;
    std::string Deployment::*deployment_default = nullptr;
    int default_number = 0;
    int low = 0;
    int high = 0;
    const char* other_choice = nullptr;
    SettingWrite write = SettingWrite::value;
    const char* fixed_text = nullptr;
};

std::span<const SettingRow> settings_rows();

// The value the loader takes when the file lacks the key, as text.
std::string setting_default_text(const SettingRow& row);
