// MAC address texts as they appear in whitelist files, the sessions and the
// firewall's MAC match.
#pragma once

#include <optional>
#include <string>

// Exactly twelve hexadecimal digits, either bare or as six pairs joined by
// five ":" or five "-".
bool mac_valid(const std::string& text);

// The MAC as iptables' MAC match takes it and iptables-save prints it:
// lower-case pairs joined by ":". None unless mac_valid.
std::optional<std::string> mac_match_text(const std::string& text);
