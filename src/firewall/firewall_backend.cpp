/*
 * Holds the one installed backend in a function-local static, iptables until start-up replaces it,
 * and at start-up clears what a run on the other backend left.
 */
#include "firewall/firewall_backend.h"

#include <mutex>

#include "core/log.h"
#include "core/paths.h"
#include "firewall/firewall_mutex.h"
#include "firewall/iptables_backend.h"
#include "firewall/nftables_backend.h"

namespace {

std::unique_ptr<FirewallBackend>& installed() {
    static std::unique_ptr<FirewallBackend> backend = std::make_unique<IptablesBackend>();
    return backend;
}

}  // namespace

FirewallBackend& firewall_backend() { return *installed(); }

void firewall_backend_install(std::unique_ptr<FirewallBackend> backend) {
    installed() = std::move(backend);
}

std::unique_ptr<FirewallBackend> firewall_backend_named(const std::string& name) {
    if (name == "nftables") return std::make_unique<NftablesBackend>();
    return std::make_unique<IptablesBackend>();
}

void firewall_backend_remove_others(const std::string& chosen) {
    // For each backend but the chosen one, its guard always goes, and its captive chains go only
    // when captive_installed finds them complete, removed with the LAN left open.
    for (const char* name : {"iptables", "nftables"}) {
        if (chosen == name) continue;
        std::unique_ptr<FirewallBackend> other = firewall_backend_named(name);
        // Each removal holds the firewall mutex, as the backend contract requires.
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        other->open_lan_forwarding();
        if (!other->captive_installed()) continue;
        other->remove_captive(captive_plan(WHITELIST_PATH, DEVICE_WHITELIST_PATH),
                              LanAfterUndo::open);
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                    "The captive firewall an earlier run left on %s is removed", name);
    }
}
