// MAC address texts as they appear in whitelist files.
#pragma once

#include <string>

// Exactly twelve hexadecimal digits, either bare or as six pairs joined by
// five ":" or five "-".
bool mac_valid(const std::string& text);
