#include <algorithm>

#include "firewall/client_shaping.h"
#include "firewall/mac_address.h"
#include "firewall/nftables_backend.h"
#include "firewall/nftables_chains.h"
#include "firewall/nftables_listing.h"
#include "firewall/nftables_shaping.h"
#include "firewall/nftables_tool.h"
#include "firewall/tool_batches.h"

namespace {

std::string class_of(const ClientRules& c) {
    return nft_download_class(c.download_mark).value_or("none");
}

// What a login leaves at the client's address.
NftHeld held_after(const NftClient& client) {
    NftHeld held;
    if (client.mac) held.macs = held.counted_macs = {*client.mac};
    held.klass = client.klass;
    held.limited = client.limit.has_value();
    return held;
}

}  // namespace

void NftablesBackend::change(const std::string& address, const Batch& make, const After& after) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!known_) learn_clients();
        NftHeld held;
        if (known_ && known_->count(address)) held = known_->at(address);
        if (!nft_apply(make(held))) {
            known_.reset();
            continue;
        }
        if (!known_) return;
        if (const std::optional<NftHeld> now = after(held)) {
            (*known_)[address] = *now;
        } else {
            known_->erase(address);
        }
        return;
    }
}

// Counters start from zero, whatever an earlier login left. Without a
// valid MAC nothing of the client's upload passes.
void NftablesBackend::add_client(const ClientRules& c) {
    const std::optional<std::string> address = nft_address(c.address);
    if (!address) return;
    const NftClient client{*address, mac_match_text(c.mac), class_of(c),
                           nft_upload_limit(c.upload_rate)};
    change(
        *address, [&](const NftHeld& held) { return nft_client_addition(client, held); },
        [&](const NftHeld&) { return std::optional<NftHeld>(held_after(client)); });
    if (client.klass != "none")
        tc_batch(htb_class(shaping_devices(*address), client.klass, c.download_rate));
}

void NftablesBackend::remove_client(const ClientRules& c) {
    const std::optional<std::string> address = nft_address(c.address);
    if (!address) return;
    change(
        *address, [&](const NftHeld& held) { return nft_client_removal(*address, held); },
        [](const NftHeld&) { return std::optional<NftHeld>(); });
    if (const std::optional<std::string> klass = nft_download_class(c.download_mark)) {
        tc_batch(htb_class_deletion(shaping_devices(*address), *klass));
    }
}

void NftablesBackend::change_client_rates(const ClientRules& c, const std::string& download_rate,
                                          const std::string& upload_rate) {
    const std::optional<std::string> address = nft_address(c.address);
    if (!address) return;
    const std::optional<NftUploadLimit> limit = nft_upload_limit(upload_rate);
    change(
        *address,
        [&](const NftHeld& held) { return nft_client_limit_change(*address, limit, held); },
        [&](NftHeld held) {
            held.limited = limit.has_value();
            return std::optional<NftHeld>(held);
        });
    if (const std::optional<std::string> klass = nft_download_class(c.download_mark)) {
        tc_batch(htb_class(shaping_devices(*address), *klass, download_rate));
    }
}

bool NftablesBackend::client_in_place(const ClientRules& c) {
    const std::optional<std::string> address = nft_address(c.address);
    const std::optional<std::string> mac = mac_match_text(c.mac);
    if (!address || !mac || !known_ || !known_->count(*address)) return false;
    const NftHeld& held = known_->at(*address);
    const std::vector<std::string> only{*mac};
    return held.macs == only && held.counted_macs == only && held.klass == class_of(c);
}

bool NftablesBackend::client_known_absent(const std::string& address) {
    const std::optional<std::string> plain = nft_address(address);
    return plain && known_ && known_->count(*plain) == 0;
}

HeldClients NftablesBackend::learn_clients() {
    const std::optional<NftListing> listing = nft_listing(nft_table_json().value_or(""));
    if (!listing || !nft_client_sets_listed(*listing)) {
        known_.reset();
        return {};
    }
    HeldClients held;
    std::map<std::string, int> devices;
    for (const std::string& address : listing->devices) {
        held.devices.push_back(address);
        // Accepted at least once; the accepts counted here stand.
        devices[address] = std::max(1, device_accepts_[address]);
    }
    for (const auto& [address, elements] : listing->clients) held.logged_in.push_back(address);
    known_ = listing->clients;
    device_accepts_ = std::move(devices);
    return held;
}

std::optional<ClientCounters> NftablesBackend::client_counters() {
    const std::optional<std::string> json = nft_table_json();
    if (!json) return std::nullopt;
    ClientCounters counters;
    const std::optional<NftListing> listing = nft_listing(*json);
    if (!listing) return counters;
    for (const auto& [address, bytes] : listing->download_bytes) {
        counters.download.push_back(ClientCounter{address, bytes});
    }
    for (const auto& [address, bytes] : listing->upload_bytes) {
        counters.upload.push_back(ClientCounter{address, bytes});
    }
    counters.whole = listing->sets.count("upload4") && listing->sets.count("download4");
    return counters;
}

void NftablesBackend::accept_device(const std::string& address) {
    const std::optional<std::string> device = nft_address(address);
    if (!device || device_accepts_[*device]++ > 0) return;
    nft_apply(nft_device(*device, true));
}

void NftablesBackend::refuse_device(const std::string& address) {
    const std::optional<std::string> device = nft_address(address);
    if (!device) return;
    const auto accepts = device_accepts_.find(*device);
    if (accepts != device_accepts_.end() && --accepts->second > 0) return;
    if (accepts != device_accepts_.end()) device_accepts_.erase(accepts);
    nft_apply(nft_device(*device, false));
}
