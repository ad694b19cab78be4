/*
 * Switches the router firewall's flow offloading off when uci reports it on, through uci set, a
 * commit and a firewall reload.
 */
#include "firewall/flow_offloading.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "core/runners.h"
#include "core/uci.h"

namespace {

constexpr const char* FLOW_OFFLOADING = "firewall.@defaults[0].flow_offloading";

// The forms uci's booleans take for "on".
bool on(const std::string& value) {
    return value == "1" || value == "yes" || value == "on" || value == "true" || value == "enabled";
}

}  // namespace

bool flow_offloading_refuse() {
    const std::optional<std::string> value = uci_get(FLOW_OFFLOADING);
    // A missing or off value leaves everything alone and returns false.
    if (!value || !on(*value)) return false;
    // The && chain stops at the first failed step, so a failed set skips the commit and the
    // reload.
    const bool off = uci_run(std::string("uci set ") + FLOW_OFFLOADING + "=0") &&
                     uci_commit("firewall") &&
                     run_command("/etc/init.d/firewall reload", true) == 0;
    if (off) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                    "Flow offloading of the router firewall switched off: offloaded flows would "
                    "pass around the hotspot's rules, counters and shaping");
    } else {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Flow offloading of the router firewall is on and could not be switched off: "
                    "offloaded flows pass around the hotspot's rules, counters and shaping");
    }
    // The result is true even when switching off failed: it reports that offloading was found on,
    // and the log line tells whether it stayed on.
    return true;
}
