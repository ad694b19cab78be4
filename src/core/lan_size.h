// LAN sizing by memory: the memory class decides the LAN's size, its DHCP
// pool and the client slots. Every change goes through the idempotent uci
// operations, so a second start with the configuration in place changes
// nothing.
#pragma once

#include <functional>
#include <string>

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
