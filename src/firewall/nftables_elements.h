// The element batches of the nftables layout (nftables_backend.h): a
// client's login, logout and rates, a device's acceptance, a walled-garden
// address. Each is the text of one "nft -f -" run, which the kernel applies
// whole or not at all. Pure functions, so that tests check the texts exactly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "firewall/nftables_shaping.h"

inline constexpr const char* NFT_TABLE = "inet hotspotd";
inline constexpr const char* NFT_TABLE_NAME = "hotspotd";

// A logged-in client's elements as a login writes them.
struct NftClient {
    std::string address;                  // dotted quad as nft prints it
    std::optional<std::string> mac;       // lower-case pairs; none: nothing of its upload passes
    std::string klass;                    // its download element's value: "1:d", or "none"
    std::optional<NftUploadLimit> limit;  // none: its upload is not policed
};

// What the table holds for one address, as a listing showed it.
struct NftHeld {
    std::vector<std::string> macs;          // its elements in the authorised set
    std::vector<std::string> counted_macs;  // its elements in the upload counter set
    std::optional<std::string> klass;       // its download element's value
    bool limited = false;                   // its element in the upload limit set
};

// The dotted quad as nft prints it; none when the text is no address.
std::optional<std::string> nft_address(const std::string& text);

// Whatever the address held goes, other MACs' elements with it, and the
// client's elements are put in place; its counters start from zero.
std::string nft_client_addition(const NftClient& client, const NftHeld& held);
// Everything the address held.
std::string nft_client_removal(const std::string& address, const NftHeld& held);
// The client's upload police at another rate (or none).
std::string nft_client_limit_change(const std::string& address,
                                    const std::optional<NftUploadLimit>& limit,
                                    const NftHeld& held);

// A device's or walled-garden address in or out of its set. Taking out an
// address that is not there is no failure.
std::string nft_device(const std::string& address, bool accepted);
std::string nft_garden(const std::string& address, bool added);

// The dnsmasq line that fills the walled garden's name sets; "" for no names.
std::string nft_garden_names_line(const std::vector<std::string>& names);
