// The router's configuration store, through the `uci` tool. Every change is
// idempotent: set a key only when it differs, then commit and restart a
// service only when something changed.
#pragma once

#include <optional>
#include <string>

// Placeholders shown for values that could not be read, or were read empty.
inline constexpr const char* VALUE_UNAVAILABLE = "Unavailable";
inline constexpr const char* VALUE_EMPTY = "!empty!!";

// First line of "uci -q get KEY" (at most 79 characters); "" when the key is
// absent; nullopt when the command could not be started.
std::optional<std::string> uci_get(const std::string& key);

// Runs "uci set ASSIGNMENT" unless KEY already holds VALUE; reports in
// changed whether it ran. The assignment is "key=V", "key=\"V\"" or
// "key='V'": it runs as written while the shell takes V literally in that
// form, otherwise with V single-quoted, so no value can run a command.
// 0, or 1 when the set command could not be started (changed = false).
int uci_set_if_changed(const std::string& key, const std::string& assignment,
                       const std::string& value, bool& changed);
// The same, answering whether the set command ran.
bool uci_set_if_changed(const std::string& key, const std::string& assignment,
                        const std::string& value);

// Each returns 0, or 1 when the command could not be started.
int uci_delete(const std::string& key);
int uci_add_rule(const std::string& package);
int uci_run(const std::string& command);
// A blank package commits every package.
int uci_commit(const std::string& package);
