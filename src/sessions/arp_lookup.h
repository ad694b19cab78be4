// The client address of a MAC from the kernel's ARP table.
#pragma once

#include <optional>
#include <string>

#include "core/paths.h"

// mac in the sessions' form ("AA-BB-CC-DD-EE-FF"). Only entries on the LAN
// bridge count; none when the table cannot be read, has no such entry, or
// an unreadable entry comes first.
std::optional<std::string> arp_lookup(const std::string& mac,
                                      const std::string& arp_path = ARP_TABLE_PATH);
