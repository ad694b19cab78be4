// LAN sizing by memory, port bookkeeping, fast roaming and the router
// firewall's BlockAll rule. Every change goes through the idempotent uci
// operations, so a second start with the configuration in place changes
// nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Below 50 MiB small (/24), from 50 up to below 100 MiB middle (/22), from
// 100 MiB on large (/18). Exactly 100.0 MiB takes the large class: a router
// with that much memory carries the large LAN as well as one just above.
enum class LanClass { small, middle, large };
LanClass lan_class_of(double total_memory_mib);

// Makes the DHCP pool and netmask fit the class. When anything had to change
// it commits, restarts the services named for the class and ends the process
// with status 0 (the service manager starts it again); otherwise it returns.
void lan_size_by_memory(LanClass lan_class);

// Every client address of the class in slot order: the LAN, then the guest
// networks 192.168.55-57.2 to .255.
void for_each_client_address(LanClass lan_class,
                             const std::function<void(const std::string& address)>& visit);

// Reads the WAN interface name and the LAN port names from uci and decides
// the LAN port mode and whether the names are consistent (port_state()).
// Also sets the daemon's WAN interface name ("" when none is configured).
void port_bookkeeping();

// 802.11r/k/v on every wireless interface that has no mobility domain yet;
// commits and restarts the radios when anything changed.
void fast_roaming_setup(const std::vector<std::string>& wireless_interfaces);

// Adds the SSH, DHCP and BlockAll rules to the router firewall unless the
// last rule already is BlockAll (or the rules cannot be read).
void firewall_blockall_rule();
