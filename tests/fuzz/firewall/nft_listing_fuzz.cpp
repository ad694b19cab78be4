// A listing of the nftables table (or of fw4's) as nft -j might print it,
// or one client's elements as nft prints them: whatever is read of it holds
// only what the layout writes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firewall/nftables_listing.h"
#include "firewall/nftables_shaping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<NftListing> listing = nft_listing(text)) {
        for (const auto& [address, held] : listing->clients) {
            if (nft_address(address) != address) abort();
            for (const std::string& mac : held.macs) {
                if (mac.size() != 17) abort();
            }
        }
        for (const auto* counted : {&listing->upload_bytes, &listing->download_bytes}) {
            for (const auto& [address, bytes] : *counted) {
                if (!listing->clients.count(address)) abort();
            }
        }
        for (const auto& [mac, held6] : listing->macs6) {
            if (mac.size() != 17) abort();
            if (held6.klass && !nft_class_mark(*held6.klass)) abort();
        }
    }
    for (const Fw4Rule& rule : fw4_blockall_rules(text)) {
        if (rule.chain.empty() || rule.chain.find_first_of(" \n") != std::string::npos) abort();
    }
    const NftClient client{"10.200.0.11", "02:00:00:00:01:02", "1:14", std::nullopt};
    if (nft_client_counters(text, client) &&
        text.find("10.200.0.11 . 02:00:00:00:01:02 counter") == std::string::npos) {
        abort();
    }
    return 0;
}
