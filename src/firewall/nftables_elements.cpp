#include "firewall/nftables_elements.h"

#include <arpa/inet.h>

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
    return element("add", set, key + value) + element("delete", set, key) +
           element("add", set, key + value);
}

// An element's limit cannot change its rate: it is put in anew.
std::string limit_anew(const std::string& address, const NftUploadLimit& limit) {
    return fresh("upload_limits4", address,
                 " limit rate over " + std::to_string(limit.bytes_per_second) +
                     " bytes/second burst " + std::to_string(limit.burst_bytes) + " bytes");
}

std::string limit_removal(const std::string& address, const NftHeld& held) {
    return held.limited ? element("delete", "upload_limits4", address) : "";
}

}  // namespace

std::optional<std::string> nft_address(const std::string& text) {
    in_addr parsed{};
    char printed[INET_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1 ||
        inet_ntop(AF_INET, &parsed, printed, sizeof printed) == nullptr) {
        return std::nullopt;
    }
    return std::string(printed);
}

std::string nft_client_addition(const NftClient& c, const NftHeld& held) {
    std::string batch;
    for (const std::string& mac : held.macs) {
        if (mac != c.mac) batch += element("delete", "clients4", sender(c.address, mac));
    }
    for (const std::string& mac : held.counted_macs) {
        if (mac != c.mac) batch += element("delete", "upload4", sender(c.address, mac));
    }
    if (held.klass && *held.klass != c.klass) batch += element("delete", "download4", c.address);
    if (c.mac) {
        batch += element("add", "clients4", sender(c.address, *c.mac));
        batch += fresh("upload4", sender(c.address, *c.mac), "");
    }
    batch += fresh("download4", c.address, " : " + c.klass);
    return batch + (c.limit ? limit_anew(c.address, *c.limit) : limit_removal(c.address, held));
}

std::string nft_client_removal(const std::string& address, const NftHeld& held) {
    std::string batch;
    for (const std::string& mac : held.macs) {
        batch += element("delete", "clients4", sender(address, mac));
    }
    for (const std::string& mac : held.counted_macs) {
        batch += element("delete", "upload4", sender(address, mac));
    }
    if (held.klass) batch += element("delete", "download4", address);
    return batch + limit_removal(address, held);
}

std::string nft_client_limit_change(const std::string& address,
                                    const std::optional<NftUploadLimit>& limit,
                                    const NftHeld& held) {
    return limit ? limit_anew(address, *limit) : limit_removal(address, held);
}

std::string nft_device(const std::string& address, bool accepted) {
    std::string batch = element("add", "devices4", address);
    return accepted ? batch : batch + element("delete", "devices4", address);
}

std::string nft_garden(const std::string& address, bool added) {
    std::string batch = element("add", "garden4", address);
    return added ? batch : batch + element("delete", "garden4", address);
}

std::string nft_garden_names_line(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string line = "nftset=/";
    for (const std::string& name : names) line += name + "/";
    const std::string table = std::string("#inet#") + NFT_TABLE_NAME + "#";
    return line + "4" + table + "wg_names4,6" + table + "wg_names6";
}
