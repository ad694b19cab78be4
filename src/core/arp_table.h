// MAC addresses of LAN clients from the kernel's ARP table. Every lookup
// holds the ARP mutex, which the portal and the controller share.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

std::mutex& arp_mutex();

// The MAC of the address as the ARP table prints it ("aa:bb:cc:dd:ee:ff");
// nullopt when the address is not in the table.
std::optional<std::string> arp_mac_of(const std::string& address);

// Tests answer lookups themselves; an empty function restores the table.
using ArpLookup = std::function<std::optional<std::string>(const std::string& address)>;
void set_arp_lookup(ArpLookup lookup);
