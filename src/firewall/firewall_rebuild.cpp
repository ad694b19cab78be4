/*
 * Rebuilds after a loss in a fixed order: walled garden, admin redirects and always-whitelisted
 * addresses first, then either the captive chains from the remembered plan or the LAN guard.
 */
#include "firewall/firewall_rebuild.h"

#include <optional>

#include "core/daemon_state.h"
#include "core/deployment.h"
#include "firewall/captive_plan.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_backend.h"
#include "firewall/whitelist_host.h"

void firewall_rebuild_without_clients(unsigned name_timeout_s) {
    FirewallBackend& backend = firewall_backend();
    backend.prepare_walled_garden(name_timeout_s);
    backend.install_admin_redirects();
    for (const std::string& address : deployment().always_whitelisted)
        whitelist_host(WHITELIST_ADD, address);
    const DaemonState& state = daemon_state();
    const std::optional<CaptivePlan> plan = captive_plan_remembered();
    // Without a remembered plan no chains stood, and the guard closes the LAN only while the
    // hotspot is enabled.
    if (!plan) {
        if (state.hotspot_enabled == 1) {
            backend.close_lan_forwarding(
                lan_side_devices(state.lan_bridge, state.wireless_interfaces));
        }
        return;
    }
    backend.install_captive(*plan);
    for (const DeviceWhitelistEntry& device : device_whitelist_entries()) {
        // Only whitelisted devices with a known address get rules, with empty rates and marks.
        if (!device.address.empty())
            client_rules_add(device.address, device.mac, "", "", "", "", 1);
    }
    backend.remove_router_blockall();
}
