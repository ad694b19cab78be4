// Percent-encoding of a value for a URL, shared by the server's directory
// listings and the daemon's pages and redirects.
#pragma once

#include <string>
#include <string_view>

enum class HexCase { upper, lower };

// Percent-encodes every byte except the unreserved ones (letters, digits,
// "-", ".", "_", "~") and those listed in also_safe, so the value cannot end
// its query parameter, the query or the URL.
std::string percent_encode(std::string_view value, std::string_view also_safe = "",
                           HexCase hex_case = HexCase::upper);
