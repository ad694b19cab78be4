// The sets that hold the clients in the iptables layout. A fixed handful of
// rules (made by DoNAT) match them, so a packet costs one look-up however
// many clients are logged in, and a login or logout changes set elements,
// never a rule list:
// - HS_UP: a list of HS_UP_LAN and HS_UP_GUEST (bitmap:ip,mac, one range
//   each): a logged-in client's address with its MAC, matched on the source
//   address and MAC of what it sends. Its counters count the upload.
// - HS_DOWN (hash:ip): a logged-in client's address, matched on the
//   destination. Its counters count the download, and its skbinfo
//   priority (1:<download mark>) is the client's HTB class, which HTB takes
//   as it is: no filter list classifies the download.
// - HS_DEVICES (hash:ip): whitelisted devices' addresses, both directions,
//   neither counted nor shaped.
// Each rule that only accepts leaves the counters alone, so each packet is
// counted once, where the MARK rules counted it (mangle PREROUTING for the
// upload, POSTROUTING for the download).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/lan_size.h"

inline constexpr const char* UPLOAD_SET = "HS_UP";
inline constexpr const char* LAN_UPLOAD_SET = "HS_UP_LAN";
inline constexpr const char* GUEST_UPLOAD_SET = "HS_UP_GUEST";
inline constexpr const char* DOWNLOAD_SET = "HS_DOWN";
inline constexpr const char* DEVICE_SET = "HS_DEVICES";

// "ipset restore" lines that create the sets (the LAN's range as the
// router's memory class sizes it). Sets that exist already stay as they
// are, with their elements.
std::string client_sets_creation(LanClass lan_class);
// Every set, in an order that destroys each after what refers to it.
std::vector<std::string> client_sets();

// The upload set of the address: the LAN's for a 10.200. address, else the
// guest networks'.
const char* upload_set_of(const std::string& address);
// The HTB class a download mark names, as ipset prints it ("0xd": "1:d");
// none when the mark is not a whole number.
std::optional<std::string> download_class(const std::string& download_mark);

// One element of an "ipset save" listing.
struct SetMember {
    std::string set;
    std::string address;
    std::string mac;  // of an upload set's element, lower case
    std::optional<uint64_t> bytes;
    std::string priority;  // skbprio, "1:d"
};
// The elements of the client sets in the listing; lines of other sets and
// lines that do not read as such an element are left out.
std::vector<SetMember> client_set_members(const std::string& listing);
// Whether the listing holds every set that holds elements (their "create"
// lines): only then does an address it does not show hold none.
bool client_sets_listed(const std::string& listing);
