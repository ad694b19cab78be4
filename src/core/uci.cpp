/*
 * Wraps the uci tool. Reads parse the output of "uci -q get", and writes run uci commands through
 * env() with their output discarded, reporting only whether the command started. Values are
 * shell-quoted, and whole assignments go through safe_assignment first.
 */
#include "core/uci.h"

#include <sstream>

#include "core/env.h"
#include "core/shell_readers.h"
#include "core/str_utils.h"

namespace {

// True whenever read_output could start the command; the exit status of uci itself is not looked
// at.
bool run_quiet(const std::string& command) {
    return env().read_output(command + " > /dev/null 2>&1").has_value();
}

// Whether the shell takes the value literally inside the quote ('\0': bare).
bool literal_in(char quote, const std::string& value) {
    // Inside double quotes the shell still expands $ and backticks, and treats backslash and the
    // double quote specially.
    if (quote == '"') return value.find_first_of("$`\\\"") == std::string::npos;
    if (quote == '\'') return value.find('\'') == std::string::npos;
    // A bare value counts as literal only when shell_quote would leave it unchanged.
    return shell_quote(value) == value;
}

// The assignment with its value made harmless to the shell. The caller's
// form (key=V, key="V" or key='V') stays while the shell takes V literally
// in it; otherwise V is single-quoted.
std::string safe_assignment(const std::string& assignment) {
    size_t equals = assignment.find('=');
    if (equals == std::string::npos) return shell_quote(assignment);
    std::string value = assignment.substr(equals + 1);
    char quote = '\0';
    // A value counts as quoted only when it is at least two characters long with matching ends.
    // key="a$b" is thus rewritten to key= followed by shell_quote of a$b.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        quote = value.front();
        value = value.substr(1, value.size() - 2);
    }
    if (literal_in(quote, value)) return assignment;
    return assignment.substr(0, equals + 1) + shell_quote(value);
}

}  // namespace

std::optional<std::string> uci_get(const std::string& key) {
    return shell_first_line("uci -q get " + key, 80);
}

std::optional<std::vector<std::string>> uci_get_list(const std::string& key) {
    const std::optional<std::string> output = env().read_output("uci -q get " + key);
    if (!output) return std::nullopt;
    std::vector<std::string> entries;
    std::istringstream words(output->substr(0, output->find('\n')));
    // Only the first output line is split, on blanks; an absent key prints nothing and gives an
    // empty list.
    for (std::string entry; words >> entry;) entries.push_back(entry);
    return entries;
}

bool uci_list_replace(const std::string& key, const std::string& entry,
                      const std::function<bool(const std::string&)>& replaced) {
    const std::optional<std::vector<std::string>> entries = uci_get_list(key);
    if (!entries) return false;
    bool present = false, changed = false;
    for (const std::string& old : *entries) {
        // An entry already equal to `entry` is kept, never deleted, and it stops the add_list
        // below.
        if (old == entry) {
            present = true;
        } else if (replaced(old)) {
            // run_quiet stands before || so that each delete runs even after an earlier one has
            // set changed.
            changed = run_quiet("uci del_list " + key + "=" + shell_quote(old)) || changed;
        }
    }
    if (!present) changed = run_quiet("uci add_list " + key + "=" + shell_quote(entry)) || changed;
    return changed;
}

bool uci_set_if_changed(const std::string& key, const std::string& assignment,
                        const std::string& value) {
    std::optional<std::string> current = uci_get(key);
    if (current && *current == value) return false;
    return run_quiet("uci set " + safe_assignment(assignment));
}

bool uci_delete(const std::string& key) { return run_quiet("uci delete " + key); }

bool uci_add_rule(const std::string& package) { return run_quiet("uci add " + package + " rule"); }

bool uci_run(const std::string& command) { return run_quiet(command); }

bool uci_commit(const std::string& package) { return run_quiet("uci commit " + package); }
