/*
 * Applies walled-garden changes through nft. An address is first passed through nft_address, and
 * one that yields nothing changes no rule. The names line comes from nft_garden_names_line.
 */
#include "firewall/nftables_backend.h"
#include "firewall/nftables_tool.h"

std::string NftablesBackend::walled_garden_names_line(const std::vector<std::string>& names) const {
    return nft_garden_names_line(names);
}

void NftablesBackend::add_to_walled_garden(const std::string& address) {
    if (std::optional<std::string> plain = nft_address(address))
        nft_apply(nft_garden(*plain, true));
}

void NftablesBackend::remove_from_walled_garden(const std::string& address) {
    if (std::optional<std::string> plain = nft_address(address))
        nft_apply(nft_garden(*plain, false));
}
