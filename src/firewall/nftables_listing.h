// What "nft -j list table inet hotspotd" shows of the nftables layout
// (nftables_backend.h). The listing is read as hostile: an element whose
// address, MAC, class, mark or counter does not read exactly as the layout
// writes it is left out, as is anything that is not the table's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "firewall/firewall_backend.h"
#include "firewall/nftables_elements.h"

struct NftListing {
    // Addresses holding any client element.
    std::map<std::string, NftHeld> clients;
    // MACs holding any IPv6 element.
    std::map<std::string, NftHeld6> macs6;
    // Counters by address: the upload summed over the address's elements,
    // its IPv6 elements (by its class) with them. An address short of an
    // element that counts it, in either family, is left out.
    std::map<std::string, uint64_t> upload_bytes;
    std::map<std::string, uint64_t> download_bytes;
    std::vector<HeldDevice> devices;  // their download elements are not read
    std::set<std::string> garden;
    std::set<std::string> sets;  // sets and maps
    std::set<std::string> chains;
};

// None when the output is no listing of the table.
std::optional<NftListing> nft_listing(const std::string& json);

// One client's counters from what nft printed for the elements of
// nft_client_counters_query (text: nft prints no JSON for elements it
// gets), summed over both families as the listing sums them. None unless
// each element asked for is there once, with its counter, the key asked
// for and the client's class or mark as its value.
std::optional<ClientBytes> nft_client_counters(const std::string& printed, const NftClient& client);

// A rule of the router's own firewall table, "table inet fw4".
struct Fw4Rule {
    std::string chain;
    uint64_t handle = 0;
};
// The rules of a listing of fw4's table that carry the router firewall's
// "BlockAll" comment.
std::vector<Fw4Rule> fw4_blockall_rules(const std::string& json);
