#include "core/uci.h"

#include "core/env.h"
#include "core/shell_readers.h"
#include "core/str_utils.h"

namespace {

int run_quiet(const std::string& command) {
    return env().read_output(command + " > /dev/null 2>&1") ? 0 : 1;
}

// "key=value" with the value quoted when needed; other assignment texts
// (callers that quote themselves) pass unchanged.
std::string safe_assignment(const std::string& key, const std::string& assignment,
                            const std::string& value) {
    if (assignment == key + "=" + value) return key + "=" + shell_quote(value);
    return assignment;
}

}  // namespace

std::optional<std::string> uci_get(const std::string& key) {
    return shell_first_line("uci -q get " + key, 80);
}

int uci_set_if_changed(const std::string& key, const std::string& assignment,
                       const std::string& value, bool& changed) {
    changed = false;
    std::optional<std::string> current = uci_get(key);
    if (current && *current == value) return 0;
    if (run_quiet("uci set " + safe_assignment(key, assignment, value)) != 0) return 1;
    changed = true;
    return 0;
}

int uci_delete(const std::string& key) { return run_quiet("uci delete " + key); }

int uci_add_rule(const std::string& package) { return run_quiet("uci add " + package + " rule"); }

int uci_run(const std::string& command) { return run_quiet(command); }

int uci_commit(const std::string& package) { return run_quiet("uci commit " + package); }
