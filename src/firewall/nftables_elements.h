// The element batches of the nftables layout (nftables_backend.h): a
// client's login, logout and rates, a device's acceptance, a walled-garden
// address. Each is the text of one "nft -f -" run, which the kernel applies
// whole or not at all. Pure functions, so that tests check the texts exactly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firewall/nftables_shaping.h"

inline constexpr const char* NFT_TABLE = "inet hotspotd";
inline constexpr const char* NFT_TABLE_NAME = "hotspotd";

// A logged-in client's elements as a login writes them. Its IPv4 elements
// are keyed on its address; its IPv6 ones on its MAC (its upload, which
// marks its connections with its class) and on its class's mark (its
// download): a client without a MAC or a class gets none.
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
    bool counted6 = false;                  // its class's element in the IPv6 download set
};

// What the IPv6 sets hold for one MAC, as a listing showed it. The MAC
// belongs to the address whose class its upload element carries.
struct NftHeld6 {
    bool authorised = false;           // its element in the IPv6 authorised set
    std::optional<std::string> klass;  // its upload element's class (by its mark)
    bool limited = false;              // its element in the IPv6 upload limit set
};

// What the client sets hold: by address, and the IPv6 elements by MAC.
struct NftClientSets {
    std::map<std::string, NftHeld> by_address;
    std::map<std::string, NftHeld6> by_mac;
};

// The dotted quad as nft prints it; none when the text is no address.
std::optional<std::string> nft_address(const std::string& text);

// Each batch is written from what the sets hold, and the matching
// function below tells what they hold after it.
// Whatever the address held goes, other MACs' elements with it, and the
// client's elements are put in place; its counters start from zero. Its
// MAC's IPv6 elements move to it from any other address.
std::string nft_client_addition(const NftClient& client, const NftClientSets& held);
void nft_client_added(const NftClient& client, NftClientSets& held);
// Everything the address held.
std::string nft_client_removal(const std::string& address, const NftClientSets& held);
void nft_client_removed(const std::string& address, NftClientSets& held);
// The client's upload police at another rate (or none), in both families.
std::string nft_client_limit_change(const std::string& address,
                                    const std::optional<NftUploadLimit>& limit,
                                    const NftClientSets& held);
void nft_client_limit_changed(const std::string& address,
                              const std::optional<NftUploadLimit>& limit, NftClientSets& held);

// The "get element" lines that have nft print the client's counting
// elements with their counters, in this order: its download element, and
// with a MAC its upload element, and with a class as well its IPv6 upload
// and download elements.
std::string nft_client_counters_query(const NftClient& client);

// A device's or walled-garden address in or out of its set. Taking out an
// address that is not there is no failure.
std::string nft_device(const std::string& address, bool accepted);
std::string nft_garden(const std::string& address, bool added);
// A device whitelisted by its MAC ("aa:bb:cc:dd:ee:ff"), in or out: its
// address . MAC, which its upload and the redirections let pass, and its
// address, to which its download passes. Another MAC's element displaced
// at the address goes first. Taking out what is not there is no failure.
std::string nft_bound_device(const std::string& address, const std::string& mac,
                             const std::optional<std::string>& displaced, bool accepted);

// The dnsmasq line that fills the walled garden's name sets; "" for no names.
std::string nft_garden_names_line(const std::vector<std::string>& names);
