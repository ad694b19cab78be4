#include <optional>
#include <string>

#include "core/uci.h"
#include "firewall/nftables_backend.h"
#include "firewall/nftables_chains.h"
#include "firewall/nftables_listing.h"
#include "firewall/nftables_shaping.h"
#include "firewall/nftables_tool.h"
#include "firewall/tool_batches.h"

namespace {

std::vector<std::string> shaping_roots_of(const CaptivePlan& plan) {
    std::vector<std::string> devices{plan.lan_bridge};
    for (const std::string& interface : plan.wireless_interfaces)
        devices.push_back(interface + "-1");
    return devices;
}

std::optional<NftListing> table_listing() { return nft_listing(nft_table_json().value_or("")); }

}  // namespace

void NftablesBackend::prepare_walled_garden(unsigned name_timeout_s) {
    nft_apply(nft_walled_garden_preparation(name_timeout_s));
}

void NftablesBackend::install_admin_redirects() { nft_apply(nft_admin_redirects()); }

// The router firewall's BlockAll rules drop the LAN's forwarding, and a drop
// in any table is final: they go from fw4's live table.
void NftablesBackend::remove_router_blockall() {
    nft_apply(fw4_rules_deletion(fw4_blockall_rules(fw4_table_json().value_or(""))));
}

void NftablesBackend::install_captive(const CaptivePlan& plan) {
    const std::optional<std::string> encryption = uci_get("wireless.guest0.encryption");
    nft_apply(nft_captive_installation(plan, encryption && *encryption == "none"));
    tc_batch(htb_roots(shaping_roots_of(plan)));
    // The batch put the plan's device addresses in: each accepted once.
    for (const std::string& address : plan.device_addresses) {
        if (std::optional<std::string> device = nft_address(address)) {
            devices_.accept_alone(*device);
        }
    }
    // The sets may hold an earlier run's elements: from here on each is known.
    learn_clients();
}

void NftablesBackend::remove_captive(const CaptivePlan& plan) {
    if (const std::optional<NftListing> listing = table_listing()) {
        nft_apply(nft_captive_removal(plan, *listing));
    }
    tc_batch(htb_roots_deletion(shaping_roots_of(plan)));
    known_.reset();
    devices_.clear();
}

bool NftablesBackend::captive_installed() {
    const std::optional<NftListing> listing = table_listing();
    return listing && nft_captive_complete(*listing);
}
