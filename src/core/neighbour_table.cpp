/*
 * Turns the lines of the IPv6 neighbour listing into entries and looks up a MAC by address.
 * read_neighbour_table runs the listing through env(), splits its output at newlines and keeps
 * each line that neighbour_entry accepts. neighbour_mac_of normalises the wanted address with
 * ipv6_text, the same way neighbour_entry normalised each entry's address, so two spellings of one
 * address match. Each lookup runs the listing anew; nothing is cached between calls.
 */
#include "core/neighbour_table.h"

#include <arpa/inet.h>

#include <cctype>

#include "core/env.h"

namespace {

// Longer lines are rejected before they are split into words, which bounds the work done for each
// line.
constexpr size_t LINE_MAX_LENGTH = 256;

// The address in its usual short form; none when the text is no IPv6 address.
std::optional<std::string> ipv6_text(const std::string& text) {
    in6_addr parsed{};
    char printed[INET6_ADDRSTRLEN];
    // Parsing and printing again gives one text for each address, so "2001:DB8:0:0::1" and
    // "2001:db8::1" come out the same.
    if (inet_pton(AF_INET6, text.c_str(), &parsed) != 1 ||
        inet_ntop(AF_INET6, &parsed, printed, sizeof printed) == nullptr) {
        return std::nullopt;
    }
    return std::string(printed);
}

// Six pairs of hex digits joined by ':', lower-cased; none for anything
// else and for the all-zero address no device has.
std::optional<std::string> mac_text(std::string text) {
    if (text.size() != 17) return std::nullopt;
    bool zero = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Positions 2, 5, 8, 11 and 14 must be colons and all others hex digits; with 17
        // characters that makes six pairs.
        if (i % 3 == 2 ? c != ':' : !isxdigit(c)) return std::nullopt;
        if (i % 3 != 2 && c != '0') zero = false;
        text[i] = static_cast<char>(tolower(c));
    }
    if (zero) return std::nullopt;
    return text;
}

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> list;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // find_first_of gives npos for the last word, and min turns that into the line's end so
        // the substr length stays right.
        const size_t end = std::min(line.find_first_of(" \t", start), line.size());
        list.emplace_back(line.substr(start, end - start));
        at = end;
    }
    return list;
}

bool valid_state(const std::string& word) {
    for (const char* state : {"REACHABLE", "STALE", "DELAY", "PROBE", "PERMANENT", "NOARP"}) {
        if (word == state) return true;
    }
    return false;
}

}  // namespace

std::optional<NeighbourEntry> neighbour_entry(std::string_view line) {
    if (line.size() > LINE_MAX_LENGTH) return std::nullopt;
    const std::vector<std::string> w = words(line);
    // ADDRESS dev DEVICE lladdr MAC, then flags ("router") and the state last.
    if (w.size() < 6 || w[1] != "dev" || w[3] != "lladdr" || !valid_state(w.back()))
        return std::nullopt;
    // Every word between the MAC and the state must be "router"; with exactly six words this loop
    // does not run.
    for (size_t i = 5; i + 1 < w.size(); ++i) {
        if (w[i] != "router") return std::nullopt;
    }
    const std::optional<std::string> address = ipv6_text(w[0]);
    const std::optional<std::string> mac = mac_text(w[4]);
    if (!address || !mac || w[2].size() > 15) return std::nullopt;
    return NeighbourEntry{*address, *mac, w[2]};
}

std::vector<NeighbourEntry> read_neighbour_table() {
    std::vector<NeighbourEntry> entries;
    const std::optional<std::string> output =
        env().read_program_output({"ip", "-6", "neigh", "show"}, NEIGHBOUR_LISTING_LIMIT);
    if (!output) return entries;
    size_t start = 0;
    while (start < output->size()) {
        size_t end = output->find('\n', start);
        // The last line may have no trailing newline; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = output->size();
        const std::string_view line(output->data() + start, end - start);
        if (std::optional<NeighbourEntry> entry = neighbour_entry(line)) entries.push_back(*entry);
        start = end + 1;
    }
    return entries;
}

std::optional<std::string> neighbour_mac_of(const std::string& address) {
    const std::optional<std::string> wanted = ipv6_text(address);
    if (!wanted) return std::nullopt;
    for (const NeighbourEntry& entry : read_neighbour_table()) {
        // The first entry with the address is returned, whatever its device.
        if (entry.address == *wanted) return entry.mac;
    }
    return std::nullopt;
}
