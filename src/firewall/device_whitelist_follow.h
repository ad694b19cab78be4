// The device whitelist's rules follow what changes at run time: the file
// (written by the admin page) and the leases of the DHCP server.
#pragma once

#include <string>

#include "core/paths.h"

// After the file changed: an address that left it loses its accepts, a new
// one gets them; a MAC that left it is no longer whitelisted, and the
// address the portal accepted it at loses its accepts; a new MAC is
// whitelisted (the portal accepts it at its next request). Acts only while
// the captive chains are installed; otherwise the next DoNAT reads the
// file. A file that cannot be read changes nothing. Takes the device
// whitelist mutex, then the firewall mutex.
void device_whitelist_follow(const std::string& device_whitelist_path = DEVICE_WHITELIST_PATH);

// The DHCP server gave the address to the MAC ("AA-BB-CC-DD-EE-FF"): a
// whitelisted device recorded at that address with another MAC loses its
// accepts there; the portal accepts it again at its new address.
void device_whitelist_address_leased(const std::string& address, const std::string& mac);
