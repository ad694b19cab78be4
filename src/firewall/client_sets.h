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
// - HS_DEV_UP (a list of HS_DEV_UP_LAN and HS_DEV_UP_GUEST, bitmap:ip,mac)
//   and HS_DEV_DOWN (hash:ip): devices whitelisted by their MAC, their
//   address with that MAC matched on what they send, their address on what
//   they receive, as logged-in clients' are; neither counted nor shaped.
// - HS_DEVICES (hash:ip): addresses whitelisted alone, both directions,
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
inline constexpr const char* DEVICE_UPLOAD_SET = "HS_DEV_UP";
inline constexpr const char* LAN_DEVICE_UPLOAD_SET = "HS_DEV_UP_LAN";
inline constexpr const char* GUEST_DEVICE_UPLOAD_SET = "HS_DEV_UP_GUEST";
inline constexpr const char* DEVICE_DOWNLOAD_SET = "HS_DEV_DOWN";

// "ipset restore" lines that create the sets (the LAN's range as the
// router's memory class sizes it). Sets that exist already stay as they
// are, with their elements.
std::string client_sets_creation(LanClass lan_class);
// Every set, in an order that destroys each after what refers to it.
std::vector<std::string> client_sets();

// The upload set of the address: the LAN's for a 10.200. address, else the
// guest networks'.
const char* upload_set_of(const std::string& address);
// The same for a device whitelisted by its MAC.
const char* device_upload_set_of(const std::string& address);
// Whether the set holds whitelisted devices.
bool device_set(const std::string& name);
// The HTB class a download mark names, as ipset prints it ("0xd": "1:d");
// none when the mark is not a whole number.
std::optional<std::string> download_class(const std::string& download_mark);

// One element of an "ipset save" listing.
struct SetMember {
    std::string set;
    std::string address;
    std::string mac;  // of an upload set's element (a client's or a device's), lower case
    std::optional<uint64_t> bytes;
    std::string priority;  // skbprio, "1:d"
};
// The elements of the client sets in the listing; lines of other sets and
// lines that do not read as such an element are left out.
std::vector<SetMember> client_set_members(const std::string& listing);
// Whether the listing holds the sets of the clients and of the addresses
// whitelisted alone (their "create" lines): only then does an address it
// does not show hold none of those. A device bound to its MAC that it does
// not show is not known (its refusal takes its elements at once).
bool client_sets_listed(const std::string& listing);
