/*
 * Brings the walled garden in line with the file. Names go to the DNS side first, unconditionally.
 * The file's dotted quads are then compared with the plan's earlier garden addresses under the
 * firewall mutex. captive_plan_replace_garden yields the plan as it was before the replacement, or
 * nullopt, in which case no rule changes.
 */
#include "firewall/walled_garden_follow.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/deployment.h"
#include "core/str_utils.h"
#include "firewall/captive_plan.h"
#include "firewall/firewall_mutex.h"
#include "firewall/walled_garden_names.h"
#include "firewall/whitelist_files.h"
#include "firewall/whitelist_host.h"

namespace {

template <typename List>
bool holds(const List& list, const std::string& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

// Rules that DoNAT or the start-up gave for other reasons than the file.
bool kept_for_other_reasons(const std::string& address, const CaptivePlan& plan) {
    return holds(plan.garden_base, address) || holds(deployment().always_whitelisted, address);
}

}  // namespace

void walled_garden_follow(const std::string& walled_garden_path) {
    walled_garden_names_follow(walled_garden_path);
    std::optional<std::vector<std::string>> entries = whitelist_file_entries(walled_garden_path);
    if (!entries) return;
    std::vector<std::string> addresses;
    for (const std::string& entry : *entries) {
        // Only dotted quads enter the comparison, each once; host names are handled by
        // walled_garden_names_follow.
        if (ipv4_valid(entry) && !holds(addresses, entry)) addresses.push_back(entry);
    }
    std::lock_guard<std::mutex> firewall(firewall_mutex());
    std::optional<CaptivePlan> before = captive_plan_replace_garden(addresses);
    if (!before) return;
    for (const std::string& address : before->garden_addresses) {
        // An address dropped from the file keeps its rule while the base garden or the
        // always-whitelisted list still holds it.
        if (!holds(addresses, address) && !kept_for_other_reasons(address, *before))
            whitelist_host(WHITELIST_REMOVE, address);
    }
    for (const std::string& address : addresses) {
        if (!holds(before->garden_addresses, address)) whitelist_host(WHITELIST_ADD, address);
    }
}
