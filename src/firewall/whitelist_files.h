// Reading the walled-garden and device whitelist files: one entry per line,
// read in pieces of at most 254 characters, blanks removed; empty lines and
// "#" tag lines are skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The entries in file order; nullopt when the file cannot be opened.
std::optional<std::vector<std::string>> whitelist_file_entries(const std::string& path);

// A device whitelist MAC entry as the in-memory list keeps it: lower case,
// ":" separators.
std::string device_whitelist_mac(const std::string& entry);
