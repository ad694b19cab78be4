/*
 * Keeps the nftables client sets in step with logins, rate changes and accepted devices, and reads
 * their byte counters. Each client change builds a batch text from the cached view of what the
 * sets hold (known_), applies it, and on success updates that cache the same way the batch changed
 * the sets. Download rates go to tc as a separate step after the nft batch. learn_clients fills
 * the cache from a fresh listing and empties it whenever the listing is unreadable or incomplete,
 * so a missing cache is relearned before the next batch. Device accepts and refusals go through
 * devices_, which decides whether a batch is needed at all.
 */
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

// A download mark with no class gives the class text "none", which add_client reads as no shaping.
std::string class_of(const ClientRules& c) {
    return nft_download_class(c.download_mark).value_or("none");
}

}  // namespace

// Tries twice. A failed batch empties the cache, so the second try relearns it first. With no
// cache the batch is built against empty sets, and on success after is skipped, so the cache stays
// empty until the next learn. When both tries fail, nothing reports it and the cache is left
// empty.
void NftablesBackend::change(const Batch& make, const After& after) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!known_) learn_clients();
        if (!nft_apply(make(known_.value_or(NftClientSets{})))) {
            known_.reset();
            continue;
        }
        if (known_) after(*known_);
        return;
    }
}

// Counters start from zero, whatever an earlier login left. Without a
// valid MAC nothing of the client's upload passes.
void NftablesBackend::add_client(const ClientRules& c) {
    const std::optional<std::string> address = nft_address(c.address);
    // An address that does not parse as IPv4 is ignored: no batch, no tc change.
    if (!address) return;
    const NftClient client{*address, mac_match_text(c.mac), class_of(c),
                           nft_upload_limit(c.upload_rate)};
    change([&](const NftClientSets& held) { return nft_client_addition(client, held); },
           [&](NftClientSets& held) { nft_client_added(client, held); });
    // The tc class is set after the nft change, whatever that change's outcome, and only for
    // clients that have a download class.
    if (client.klass != "none")
        tc_batch(htb_class(shaping_devices(*address), client.klass, c.download_rate));
}

void NftablesBackend::remove_client(const ClientRules& c) {
    const std::optional<std::string> address = nft_address(c.address);
    if (!address) return;
    change([&](const NftClientSets& held) { return nft_client_removal(*address, held); },
           [&](NftClientSets& held) { nft_client_removed(*address, held); });
    // The tc class goes only when the mark maps to a class; the nft elements are removed either
    // way.
    if (const std::optional<std::string> klass = nft_download_class(c.download_mark)) {
        tc_batch(htb_class_deletion(shaping_devices(*address), *klass));
    }
}

void NftablesBackend::change_client_rates(const ClientRules& c, const std::string& download_rate,
                                          const std::string& upload_rate) {
    const std::optional<std::string> address = nft_address(c.address);
    if (!address) return;
    // An upload rate that gives no limit removes the police elements the cache says are held.
    const std::optional<NftUploadLimit> limit = nft_upload_limit(upload_rate);
    change(
        [&](const NftClientSets& held) { return nft_client_limit_change(*address, limit, held); },
        [&](NftClientSets& held) { nft_client_limit_changed(*address, limit, held); });
    // The new download rate is written over the client's tc class; a client without a class gets
    // no tc change.
    if (const std::optional<std::string> klass = nft_download_class(c.download_mark)) {
        tc_batch(htb_class(shaping_devices(*address), *klass, download_rate));
    }
}

// A client with a class has its IPv6 elements too.
bool NftablesBackend::client_in_place(const ClientRules& c) {
    const std::optional<std::string> address = nft_address(c.address);
    const std::optional<std::string> mac = mac_match_text(c.mac);
    // An unknown cache, an unparseable address or MAC, or an address not held all give false.
    if (!address || !mac || !known_ || !known_->by_address.count(*address)) return false;
    const NftHeld& held = known_->by_address.at(*address);
    const std::vector<std::string> only{*mac};
    const std::string klass = class_of(c);
    // Exactly this one MAC must be held in both the authorisation and the counting elements; a
    // second MAC fails the check.
    if (held.macs != only || held.counted_macs != only || held.klass != klass) return false;
    // A class without a mark gets no IPv6 elements, so the IPv4 check is enough.
    if (!nft_class_mark(klass)) return true;
    const auto held6 = known_->by_mac.find(*mac);
    return held.counted6 && held6 != known_->by_mac.end() && held6->second.authorised &&
           held6->second.klass == klass;
}

bool NftablesBackend::client_known_absent(const std::string& address) {
    const std::optional<std::string> plain = nft_address(address);
    // False while the cache is unknown, so absence is reported only from a learned listing.
    return plain && known_ && known_->by_address.count(*plain) == 0;
}

HeldClients NftablesBackend::learn_clients() {
    // A failed table read goes on as empty text through the same parse-and-check path.
    const std::optional<NftListing> listing = nft_listing(nft_table_json().value_or(""));
    // Without every client set listed the cache would lack elements, so it is emptied and no
    // client is reported logged in.
    if (!listing || !nft_client_sets_listed(*listing)) {
        known_.reset();
        return {};
    }
    HeldClients held;
    held.devices = listing->devices;
    for (const auto& [address, elements] : listing->clients) held.logged_in.push_back(address);
    known_ = NftClientSets{listing->clients, listing->macs6};
    devices_.learn(held.devices);
    return held;
}

std::optional<ClientCounters> NftablesBackend::client_counters() {
    const std::optional<std::string> json = nft_table_json();
    if (!json) return std::nullopt;
    ClientCounters counters;
    const std::optional<NftListing> listing = nft_listing(*json);
    // A table that reads but does not parse gives empty lists instead of no result.
    if (!listing) return counters;
    for (const auto& [address, bytes] : listing->download_bytes) {
        counters.download.push_back(ClientCounter{address, bytes});
    }
    for (const auto& [address, bytes] : listing->upload_bytes) {
        counters.upload.push_back(ClientCounter{address, bytes});
    }
    const auto listed = [&](const char* set) { return listing->sets.count(set) > 0; };
    // True only when all four counter sets are listed, so the lists can be complete.
    counters.whole =
        listed("upload4") && listed("download4") && listed("upload6") && listed("download6");
    return counters;
}

std::optional<ClientBytes> NftablesBackend::read_client_counters(const ClientRules& c) {
    const std::optional<std::string> address = nft_address(c.address);
    if (!address) return std::nullopt;
    // Reading counters needs no upload limit.
    const NftClient client{*address, mac_match_text(c.mac), class_of(c), std::nullopt};
    const std::optional<std::string> printed = nft_query(nft_client_counters_query(client));
    if (!printed) return std::nullopt;
    return nft_client_counters(*printed, client);
}

void NftablesBackend::accept_device(const std::string& address, const std::string& mac) {
    const std::optional<std::string> device = nft_address(address);
    if (!device) return;
    if (mac.empty()) {
        // Without a MAC the device is accepted by address alone, and the batch runs only when
        // accept_alone returns true.
        if (devices_.accept_alone(*device)) nft_apply(nft_device(*device, true));
        return;
    }
    const std::optional<std::string> bound = mac_match_text(mac);
    if (!bound) return;
    // A MAC binding may displace an earlier MAC for the same address; that MAC's upload element
    // goes in the same batch.
    const DeviceAccepts::Binding binding = devices_.accept_mac(*device, *bound);
    if (binding.put_in) nft_apply(nft_bound_device(*device, *bound, binding.displaced, true));
}

void NftablesBackend::refuse_device(const std::string& address, const std::string& mac) {
    const std::optional<std::string> device = nft_address(address);
    if (!device) return;
    if (mac.empty()) {
        if (devices_.refuse_alone(*device)) nft_apply(nft_device(*device, false));
        return;
    }
    const std::optional<std::string> bound = mac_match_text(mac);
    // An unparseable MAC refuses nothing.
    if (bound && devices_.refuse_mac(*device, *bound)) {
        nft_apply(nft_bound_device(*device, *bound, std::nullopt, false));
    }
}
