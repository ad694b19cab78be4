// Host names of the walled-garden file for the router's DNS server: it puts
// the addresses it resolves for them in the walled garden's name sets (the
// firewall backend's), so that clients who are not logged in reach them
// whatever addresses they move to. Lines of the file that are neither a
// dotted quad nor a valid name are skipped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "firewall/dnsmasq_owned.h"
#include "firewall/firewall_backend.h"

inline constexpr const char* WALLED_GARDEN_NAMES_PART = "walled-garden";

struct WalledGardenNames {
    std::vector<std::string> names;  // lower case, each once, in the file's order
    // Lines that are neither an address nor a name, blanks removed.
    std::vector<std::string> skipped;
};

// From the file's lines, blanks removed; empty lines, "#" tags and dotted
// quads are neither names nor skipped. A name is letters, digits, '-' and
// '.', at most 253 characters, labels of 1 to 63 without a '-' at either
// end, at least two labels, the last not a number; "*.example.com" is
// taken as "example.com".
WalledGardenNames walled_garden_names_of(const std::vector<std::string>& lines);

// The backend's dnsmasq lines for the names, as few as fit in lines of at
// most DNSMASQ_OWNED_LINE_MAX bytes; none without names.
std::vector<std::string> walled_garden_names_lines(const std::vector<std::string>& names,
                                                   const FirewallBackend& backend);

// The daemon's entry names the dnsmasq file that takes the names; until it
// does (tests), nothing is written.
void walled_garden_names_keep_in(DnsmasqOwnedFile* file);

// Reads the walled-garden file (whole lines) and gives its names to the
// kept file's walled-garden part, through the installed backend; dnsmasq
// restarts only when that part changed. Logs how many lines were skipped.
// When the router's dnsmasq lacks the set support the lines need
// (dnsmasq_supports), the part and the current names stay empty, with a
// log line: dnsmasq would refuse to start on them.
// A file that cannot be read changes nothing. Thread-safe.
void walled_garden_names_follow(const std::string& walled_garden_path);

// The names of the file as last followed (none before); thread-safe.
std::shared_ptr<const std::vector<std::string>> walled_garden_names_current();
