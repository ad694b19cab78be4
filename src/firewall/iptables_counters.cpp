/*
 * Reads clients' byte counters out of ipset listings. client_counters_of turns one listing of
 * every client set into per-address download and upload counters, and client_bytes_of picks one
 * address's two counters out of a listing of just its sets. The backend methods fetch the listing,
 * either all sets or only the download set and the address's upload set, pass it on, and return
 * none when no listing could be had.
 */
#include "firewall/iptables_counters.h"

#include "firewall/client_sets.h"
#include "firewall/iptables_backend.h"
#include "firewall/mac_address.h"
#include "firewall/tool_batches.h"

ClientCounters client_counters_of(const std::string& listing) {
    ClientCounters counters;
    for (const SetMember& member : client_set_members(listing)) {
        // Device sets' elements, and members listed without counters, add nothing.
        if (!member.bytes || device_set(member.set)) continue;
        auto& direction = member.set == DOWNLOAD_SET ? counters.download : counters.upload;
        direction.push_back(ClientCounter{member.address, *member.bytes});
    }
    // False when a client set is missing from the listing, so callers can tell the counters may be
    // partial.
    counters.whole = client_sets_listed(listing);
    return counters;
}

std::optional<ClientBytes> client_bytes_of(const std::string& listing, const std::string& address,
                                           bool has_upload) {
    std::optional<uint64_t> download, upload;
    for (const SetMember& member : client_set_members(listing)) {
        if (member.address != address || !member.bytes) continue;
        if (member.set == DOWNLOAD_SET) download = member.bytes;
        if (member.set == upload_set_of(address)) upload = member.bytes;
    }
    // A client whose upload element should exist but is not listed gets none; one without it
    // counts 0 upload.
    if (!download || (has_upload && !upload)) return std::nullopt;
    return ClientBytes{*download, upload.value_or(0)};
}

std::optional<ClientCounters> IptablesBackend::client_counters() {
    const std::optional<std::string> listing = ipset_listing();
    if (!listing) return std::nullopt;
    return client_counters_of(*listing);
}

std::optional<ClientBytes> IptablesBackend::read_client_counters(const ClientRules& client) {
    const std::optional<std::string> listing =
        ipset_sets_listing({DOWNLOAD_SET, upload_set_of(client.address)});
    if (!listing) return std::nullopt;
    // A valid MAC is what gives a client an upload element, so it decides whether one must be
    // found.
    return client_bytes_of(*listing, client.address, mac_match_text(client.mac).has_value());
}
