/*
 * Builds the element lines of nft batches for client logins, upload limits, counter reads,
 * accepted devices and the walled garden, and keeps the client cache (NftClientSets) in step with
 * them. Each client batch function has a twin that changes the cache as a successful batch changes
 * the sets, so the two must be changed together. IPv4 elements are keyed by address or by "address
 * . MAC"; IPv6 ones by MAC, with download counted per class mark instead of per address. Deletions
 * are written so a missing element cannot fail the batch: they follow an add of the same key, or
 * are written only when the cache says the element is held.
 */
#include "firewall/nftables_elements.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {

std::string element(const char* verb, const char* set, const std::string& key) {
    return std::string(verb) + " element " + NFT_TABLE + " " + set + " { " + key + " }\n";
}

std::string sender(const std::string& address, const std::string& mac) {
    return address + " . " + mac;
}

// Adds an element that counts from zero whether it was there or not: a
// deletion of a missing element would fail the whole batch.
std::string fresh(const char* set, const std::string& key, const std::string& value) {
    // The value goes on both adds, so a held key's old value is replaced too; the delete uses the
    // key alone.
    return element("add", set, key + value) + element("delete", set, key) +
           element("add", set, key + value);
}

// A key's upload police: its limit put in anew (an element's limit cannot
// change its rate), or without one its element gone when it is held.
std::string police(const char* set, const std::string& key,
                   const std::optional<NftUploadLimit>& limit, bool held) {
    if (limit) {
        // For example, 1000 bytes per second with a 4000-byte burst gives the value " limit rate
        // over 1000 bytes/second burst 4000 bytes".
        return fresh(set, key,
                     " limit rate over " + std::to_string(limit->bytes_per_second) +
                         " bytes/second burst " + std::to_string(limit->burst_bytes) + " bytes");
    }
    // With no limit and none held nothing is written, since a lone delete of a missing element
    // would fail the batch.
    return held ? element("delete", set, key) : "";
}

std::string mark_text(uint32_t mark) {
    char text[16];
    // For example, 16 gives "0x10"; 16 characters hold any 32-bit value in this form.
    snprintf(text, sizeof text, "0x%x", mark);
    return text;
}

const NftHeld& held_at(const NftClientSets& sets, const std::string& address) {
    static const NftHeld nothing;
    const auto found = sets.by_address.find(address);
    // An address not held reads as a default NftHeld, with no MACs, class or limit, so no elements
    // are deleted for it.
    return found == sets.by_address.end() ? nothing : found->second;
}

// The MACs whose IPv6 elements belong to the address: those whose upload
// element carries its class.
std::vector<std::string> macs6_of(const NftHeld& held, const NftClientSets& sets) {
    std::vector<std::string> macs;
    // An address without a class has no IPv6 elements.
    if (!held.klass) return macs;
    for (const auto& [mac, held6] : sets.by_mac) {
        if (held6.klass == held.klass) macs.push_back(mac);
    }
    return macs;
}

std::string ipv6_removal(const std::string& mac, const NftHeld6& held6) {
    std::string batch;
    if (held6.authorised) batch += element("delete", "clients6", mac);
    if (held6.klass) batch += element("delete", "upload6", mac);
    if (held6.limited) batch += element("delete", "upload_limits6", mac);
    return batch;
}

std::string download6_removal(const NftHeld& held) {
    const std::optional<uint32_t> mark = held.klass ? nft_class_mark(*held.klass) : std::nullopt;
    // download6 is keyed by the class mark, not by address, and is deleted only when the cache
    // says it was counted and the class has a mark.
    return held.counted6 && mark ? element("delete", "download6", mark_text(*mark)) : "";
}

// The mark of a login's IPv6 elements; none when it gets none.
std::optional<uint32_t> ipv6_mark(const NftClient& client) {
    // So a client without a valid MAC, or whose class has no mark, gets IPv4 elements only.
    return client.mac ? nft_class_mark(client.klass) : std::nullopt;
}

std::string ipv6_addition(const NftClient& c, uint32_t mark, const NftClientSets& sets) {
    const auto found = sets.by_mac.find(*c.mac);
    // A MAC not in the cache reads as holding nothing, so no limit element is deleted for it.
    const NftHeld6 held6 = found == sets.by_mac.end() ? NftHeld6{} : found->second;
    const std::string marked = " : " + mark_text(mark);
    std::string batch = element("add", "clients6", *c.mac);
    // A MAC's upload element takes no other mark in place: it goes first.
    if (held6.klass && *held6.klass != c.klass) {
        batch += element("delete", "upload6", *c.mac) + element("add", "upload6", *c.mac + marked);
    } else {
        // Same class, or no upload element held: the add-delete-add resets it.
        batch += fresh("upload6", *c.mac, marked);
    }
    // For example, mark 16 and class "c1" give key 0x10 mapped to c1.
    batch += fresh("download6", mark_text(mark), " : " + c.klass);
    return batch + police("upload_limits6", *c.mac, c.limit, held6.limited);
}

}  // namespace

std::optional<std::string> nft_address(const std::string& text) {
    in_addr parsed{};
    // Parsing and printing back gives the address in the form the listing uses as a key, and
    // refuses any text that is not an IPv4 address.
    char printed[INET_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1 ||
        inet_ntop(AF_INET, &parsed, printed, sizeof printed) == nullptr) {
        return std::nullopt;
    }
    return std::string(printed);
}

std::string nft_client_addition(const NftClient& c, const NftClientSets& sets) {
    const NftHeld& held = held_at(sets, c.address);
    const std::optional<uint32_t> mark = ipv6_mark(c);
    std::string batch;
    // MACs that are no longer the client's lose their authorisation and counting elements; the
    // client's own MAC is kept and added again below.
    for (const std::string& mac : held.macs) {
        if (mac != c.mac) batch += element("delete", "clients4", sender(c.address, mac));
    }
    for (const std::string& mac : held.counted_macs) {
        if (mac != c.mac) batch += element("delete", "upload4", sender(c.address, mac));
    }
    // As with upload6, a held mapping takes no other class in place, so the old one goes before
    // the fresh add below.
    if (held.klass && *held.klass != c.klass) batch += element("delete", "download4", c.address);
    for (const std::string& mac : macs6_of(held, sets)) {
        // With no IPv6 mark now, every IPv6 element of the address goes; otherwise only those of
        // other MACs.
        if (!mark || mac != c.mac) batch += ipv6_removal(mac, sets.by_mac.at(mac));
    }
    // The download6 element goes when the client gets no mark or changes class; with the class
    // unchanged, ipv6_addition resets it instead.
    if (!mark || held.klass != c.klass) batch += download6_removal(held);
    if (c.mac) {
        batch += element("add", "clients4", sender(c.address, *c.mac));
        batch += fresh("upload4", sender(c.address, *c.mac), "");
    }
    batch += fresh("download4", c.address, " : " + c.klass);
    batch += police("upload_limits4", c.address, c.limit, held.limited);
    return mark ? batch + ipv6_addition(c, *mark, sets) : batch;
}

void nft_client_added(const NftClient& c, NftClientSets& sets) {
    const std::optional<uint32_t> mark = ipv6_mark(c);
    for (const std::string& mac : macs6_of(held_at(sets, c.address), sets)) {
        if (!mark || mac != c.mac) sets.by_mac.erase(mac);
    }
    NftHeld& held = sets.by_address[c.address];
    // The entry is rebuilt from nothing, as the batch left no element of the earlier login but
    // those it added again.
    held = NftHeld{};
    if (c.mac) held.macs = held.counted_macs = {*c.mac};
    held.klass = c.klass;
    held.limited = c.limit.has_value();
    held.counted6 = mark.has_value();
    // The MAC is recorded as authorised, counted under the class, and limited when a limit was
    // given, as ipv6_addition made it.
    if (mark) sets.by_mac[*c.mac] = NftHeld6{true, c.klass, c.limit.has_value()};
}

std::string nft_client_removal(const std::string& address, const NftClientSets& sets) {
    const NftHeld& held = held_at(sets, address);
    std::string batch;
    for (const std::string& mac : held.macs) {
        batch += element("delete", "clients4", sender(address, mac));
    }
    for (const std::string& mac : held.counted_macs) {
        batch += element("delete", "upload4", sender(address, mac));
    }
    if (held.klass) batch += element("delete", "download4", address);
    // With no limit, police deletes upload_limits4 only when the cache holds it.
    batch += police("upload_limits4", address, std::nullopt, held.limited);
    for (const std::string& mac : macs6_of(held, sets)) {
        batch += ipv6_removal(mac, sets.by_mac.at(mac));
    }
    return batch + download6_removal(held);
}

void nft_client_removed(const std::string& address, NftClientSets& sets) {
    // The IPv6 entries are found through the address's class, so they go before the address entry
    // itself.
    for (const std::string& mac : macs6_of(held_at(sets, address), sets)) sets.by_mac.erase(mac);
    sets.by_address.erase(address);
}

std::string nft_client_limit_change(const std::string& address,
                                    const std::optional<NftUploadLimit>& limit,
                                    const NftClientSets& sets) {
    const NftHeld& held = held_at(sets, address);
    // Only the police elements change; authorisation, counters and classes stay.
    std::string batch = police("upload_limits4", address, limit, held.limited);
    for (const std::string& mac : macs6_of(held, sets)) {
        batch += police("upload_limits6", mac, limit, sets.by_mac.at(mac).limited);
    }
    return batch;
}

void nft_client_limit_changed(const std::string& address,
                              const std::optional<NftUploadLimit>& limit, NftClientSets& sets) {
    for (const std::string& mac : macs6_of(held_at(sets, address), sets)) {
        sets.by_mac[mac].limited = limit.has_value();
    }
    // An address not yet held gets a new entry here, holding only the limited flag.
    sets.by_address[address].limited = limit.has_value();
}

std::string nft_client_counters_query(const NftClient& c) {
    std::string batch = element("get", "download4", c.address);
    // Without a MAC only the download counter is read.
    if (!c.mac) return batch;
    batch += element("get", "upload4", sender(c.address, *c.mac));
    if (const std::optional<uint32_t> mark = ipv6_mark(c)) {
        batch += element("get", "upload6", *c.mac) + element("get", "download6", mark_text(*mark));
    }
    return batch;
}

namespace {

// Out of its set, whether it was there or not.
std::string gone(const char* set, const std::string& key) {
    return element("add", set, key) + element("delete", set, key);
}

}  // namespace

std::string nft_device(const std::string& address, bool accepted) {
    return accepted ? element("add", "devices4", address) : gone("devices4", address);
}

std::string nft_bound_device(const std::string& address, const std::string& mac,
                             const std::optional<std::string>& displaced, bool accepted) {
    if (!accepted) {
        return gone("device_upload4", sender(address, mac)) + gone("device_download4", address);
    }
    // A displaced MAC's upload element goes before the new MAC's is added; device_download4 is
    // keyed by address alone, so one add covers it.
    std::string batch = displaced ? gone("device_upload4", sender(address, *displaced)) : "";
    return batch + element("add", "device_upload4", sender(address, mac)) +
           element("add", "device_download4", address);
}

std::string nft_garden(const std::string& address, bool added) {
    std::string batch = element("add", "garden4", address);
    // Removal is an add then a delete, so it succeeds whether or not the address was in the
    // garden.
    return added ? batch : batch + element("delete", "garden4", address);
}

std::string nft_garden_names_line(const std::vector<std::string>& names) {
    // No names give no line at all.
    if (names.empty()) return "";
    std::string line = "nftset=/";
    for (const std::string& name : names) line += name + "/";
    const std::string table = std::string("#inet#") + NFT_TABLE_NAME + "#";
    // For example, names "a.example" and "b.example" give nftset=/a.example/b.example/ followed by
    // 4 with the table and wg_names4, a comma, then 6 with the table and wg_names6, so each
    // family's resolved addresses land in its own set.
    return line + "4" + table + "wg_names4,6" + table + "wg_names6";
}
