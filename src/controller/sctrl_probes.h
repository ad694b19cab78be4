// What the controller learns about its box and its WAN side: addresses,
// the public address, live hosts of the WAN subnet, memory and load, and
// the UTC time, which it also sets as the system time. Each probe answers
// its fallback when its command cannot run or prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"

// The first IPv4 address that is neither loopback nor the gateway's LAN address.
std::optional<std::string> sctrl_wan_ip();
// The prefix length of that address as text ("24").
std::optional<std::string> sctrl_wan_prefix_text();
// First line of the public-address echo service, at most 31 characters.
std::optional<std::string> sctrl_public_ip();
// Whether the last public-address probe found one.
bool sctrl_public_address_known();
// First line of the time service, at most 31 characters.
std::optional<std::string> sctrl_utc_time();
// Sets the system time from the time service; false (logged) when it could not.
bool sctrl_set_utc_time();

// First IPv4 address of the name; "0.0.0.0" when it has none.
std::string sctrl_resolve(const std::string& name);
// MemTotal in MB; 0 when unknown.
double sctrl_memory_mb();
struct MemoryFigures {
    int total_kb = 0, used_kb = 0, free_kb = 0;
};
// The "Mem:" line of free; false (figures unchanged) when there is none.
bool sctrl_memory_figures(MemoryFigures& figures);
struct LoadAverages {
    float one = 0, five = 0, fifteen = 0;
};
// false (averages unchanged) when the load cannot be read.
bool sctrl_load(LoadAverages& load);

// A dotted quad as a number, first octet most significant; none unless the
// text is exactly four numbers below 256.
std::optional<uint32_t> sctrl_parse_ipv4(const std::string& text);
// Both addresses parse and agree in the prefix's top bits.
bool sctrl_same_subnet(const std::string& address, const std::string& network,
                       const std::string& prefix_text);
// Ascending by address, octet by octet as numbers.
void sctrl_sort_hosts(std::vector<std::string>& hosts);
// Live hosts of the WAN subnet by an fping sweep; {"Unavailable"} when fping
// cannot run; empty when there is no WAN address.
std::vector<std::string> sctrl_sweep_hosts();
// Complete ARP entries inside the WAN subnet; empty without a WAN address.
std::vector<std::string> sctrl_arp_hosts(const std::string& arp_path = ARP_TABLE_PATH);
