/*
 * Reads whitelist files into trimmed entries and normalises device MAC entries.
 */
#include "firewall/whitelist_files.h"

#include <cstdio>
#include <memory>

#include "core/file_closer.h"
#include "core/str_utils.h"

std::optional<std::vector<std::string>> whitelist_file_entries(const std::string& path) {
    // The "e" mode opens the file close-on-exec, so child processes do not inherit it.
    UniqueFile file(fopen(path.c_str(), "re"));
    if (!file) return std::nullopt;
    std::vector<std::string> entries;
    char piece[255];
    // fgets stops after 254 characters, so a longer line comes back as several entries.
    while (fgets(piece, sizeof piece, file.get()) != nullptr) {
        std::string line = piece;
        strip_whitespace(line);
        if (line.empty() || line[0] == '#') continue;
        entries.push_back(line);
    }
    return entries;
}

std::string device_whitelist_mac(const std::string& entry) {
    std::string mac = entry;
    to_lower(mac);
    // "AA-BB-CC-DD-EE-FF" becomes "aa:bb:cc:dd:ee:ff".
    replace_char(mac, '-', ':');
    return mac;
}
