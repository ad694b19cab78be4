#include <mutex>

#include "core/log.h"
#include "firewall/captive_chains.h"
#include "firewall/captive_plan.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"

void DoNAT(const std::string& walled_garden_path, const std::string& device_whitelist_path) {
    CaptivePlan plan;
    {
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        plan = captive_plan(walled_garden_path, device_whitelist_path);
        firewall_backend().install_captive(plan);
        captive_plan_remember(plan);
    }
    // The device whitelist mutex is always taken before the firewall mutex,
    // so the MAC entries are added once the firewall work is done.
    std::lock_guard<std::mutex> lock(device_whitelist_mutex());
    for (const std::string& mac : plan.device_macs) {
        device_whitelist_add(mac, "");
        log_message(LOG_LEVEL_INFO, LOG_TAG_PROGRESS, 0, 0, "ADDED MAC '%s' IN WHITELIST",
                    mac.c_str());
    }
}
