// The router's configuration store, through the `uci` tool. Every change is
// idempotent: set a key only when it differs, then commit and restart a
// service only when something changed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Placeholders shown for values that could not be read, or were read empty.
inline constexpr const char* VALUE_UNAVAILABLE = "Unavailable";
inline constexpr const char* VALUE_EMPTY = "!empty!!";

// First line of "uci -q get KEY" (at most 79 characters); "" when the key is
// absent; nullopt when the command could not be started.
std::optional<std::string> uci_get(const std::string& key);

// Runs "uci set ASSIGNMENT" unless KEY already holds VALUE; true when it
// ran, false when the key already held the value or the command could not
// be started. The assignment is "key=V", "key=\"V\"" or "key='V'": it runs
// as written while the shell takes V literally in that form, otherwise with
// V single-quoted, so no value can run a command.
bool uci_set_if_changed(const std::string& key, const std::string& assignment,
                        const std::string& value);

// The entries of a list option, from the whole line "uci -q get KEY" prints
// (entries separated by blanks); empty when the option is absent, none when
// the command could not be started.
std::optional<std::vector<std::string>> uci_get_list(const std::string& key);

// Puts `entry` into the list option in place of the entries that `replaced`
// picks (or adds it when none does), keeping every other entry: only the
// del_list and add_list that change something run. true when it ran one.
bool uci_list_replace(const std::string& key, const std::string& entry,
                      const std::function<bool(const std::string&)>& replaced);

// Each returns false when the command could not be started.
bool uci_delete(const std::string& key);
bool uci_add_rule(const std::string& package);
bool uci_run(const std::string& command);
// A blank package commits every package.
bool uci_commit(const std::string& package);
