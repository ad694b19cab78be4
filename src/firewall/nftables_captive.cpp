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

void NftablesBackend::close_lan_forwarding(const std::vector<std::string>& lan_devices) {
    nft_apply(nft_lan_closing(lan_devices));
}

void NftablesBackend::open_lan_forwarding() { nft_apply(nft_lan_opening()); }

void NftablesBackend::install_captive(const CaptivePlan& plan) {
    const std::optional<std::string> encryption = uci_get("wireless.guest0.encryption");
    nft_apply(nft_captive_installation(plan, encryption && *encryption == "none"));
    tc_batch(htb_roots(lan_side_devices(plan)));
    // The batch put the plan's device addresses in: each accepted once.
    for (const std::string& address : plan.device_addresses) {
        if (std::optional<std::string> device = nft_address(address)) {
            devices_.accept_alone(*device);
        }
    }
    // The sets may hold an earlier run's elements: from here on each is known.
    learn_clients();
}

// With the LAN kept closed, its guard stands in the batch that takes the
// chains away, so that nothing slips through between the two.
void NftablesBackend::remove_captive(const CaptivePlan& plan, LanAfterUndo lan) {
    std::string batch = lan == LanAfterUndo::closed ? nft_lan_closing(lan_side_devices(plan)) : "";
    if (const std::optional<NftListing> listing = table_listing()) {
        batch += nft_captive_removal(plan, *listing);
    }
    nft_apply(batch);
    tc_batch(htb_roots_deletion(lan_side_devices(plan)));
    known_.reset();
    devices_.clear();
}

bool NftablesBackend::captive_installed() {
    const std::optional<NftListing> listing = table_listing();
    return listing && nft_captive_complete(*listing);
}

// The list of table names alone: the table's absence is the loss. Where
// nft cannot run nothing is lost that could be told.
bool NftablesBackend::installation_lost() {
    const std::optional<std::string> tables = nft_table_names();
    if (!tables || nft_table_named(*tables)) return false;
    known_.reset();
    devices_.clear();
    return true;
}
