/*
 * Parses what iptables-save and "tc filter show" print into records a caller can match and delete.
 * Both readers walk the listing through for_each_line, which yields views into the caller's
 * string, so only the fields kept in the results are copied. saved_rules carries the last "*TABLE"
 * header down to the rules under it. tc_filters carries whether the last filter line opened an
 * entry, so that the match lines that follow join that entry.
 */
#include "firewall/rule_listings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Listings hold every client's rules: they are read line by line in place,
// copying only what a caller keeps.
namespace {

// Calls each(line) for every line, without its line end.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        each(line);
        // A final newline leaves text empty, so no empty last line is passed on; "a\r\nb\n" gives
        // "a" and "b".
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::string_view first_word(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    return line.substr(0, line.find_first_of(" \t"));
}

// The word after the given one, or "" when it is absent.
std::string_view after(std::string_view line, std::string_view key) {
    size_t at = 0;
    while ((at = line.find(key, at)) != std::string_view::npos) {
        // The key must begin a word and be followed by a space, so the "at" inside "match" is
        // passed over and the search resumes after it.
        const bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
        const size_t end = at + key.size();
        if (starts && end < line.size() && line[end] == ' ') {
            return first_word(line.substr(end));
        }
        at = end;
    }
    return {};
}

// A filter entry has a node handle "HT:BUCKET:NODE" ("800::800"); the hash
// table's own line shows "800:".
bool node_handle(std::string_view handle) {
    // "800::800" has two colons and does not end in one. "800:" has one colon, and a handle that
    // ends in ':' is refused as well.
    return std::count(handle.begin(), handle.end(), ':') == 2 && handle.back() != ':';
}

}  // namespace

std::vector<SavedRule> saved_rules(const std::string& listing, const std::string& containing) {
    std::vector<SavedRule> rules;
    std::string_view table;
    for_each_line(listing, [&](std::string_view line) {
        if (line.size() > 1 && line[0] == '*') {
            table = line.substr(1);
            return;
        }
        if (line.substr(0, 3) != "-A " || line.find(containing) == std::string_view::npos) return;
        const size_t chain_end = line.find(' ', 3);
        if (chain_end == std::string_view::npos) return;
        rules.push_back(SavedRule{std::string(table), std::string(line.substr(3, chain_end - 3)),
                                  std::string(line.substr(chain_end + 1))});
    });
    return rules;
}

std::vector<TcFilter> tc_filters(const std::string& listing) {
    std::vector<TcFilter> filters;
    bool in_entry = false;
    for_each_line(listing, [&](std::string_view line) {
        const std::string_view word = first_word(line);
        if (word == "filter") {
            const std::string_view handle = after(line, "fh");
            // A header filter line clears in_entry, so the match lines under it are not added to
            // the previous entry.
            in_entry = node_handle(handle);
            if (!in_entry) return;
            std::string_view flowid = after(line, "flowid");
            if (flowid.empty()) flowid = after(line, "*flowid");
            filters.push_back(TcFilter{std::string(after(line, "pref")), std::string(handle),
                                       std::string(flowid), {}});
        } else if (in_entry && word == "match") {
            const std::string_view value = after(line, "match");
            const std::string_view offset = after(line, "at");
            if (!value.empty() && !offset.empty()) {
                // filters is non-empty here because in_entry is set only where an entry is pushed.
                // The offset goes through atoi, which gives 0 for text that is not a number.
                filters.back().matches.emplace_back(std::string(value),
                                                    atoi(std::string(offset).c_str()));
            }
        }
    });
    return filters;
}

std::string tc_address_match(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return "";
    char text[20];
    snprintf(text, sizeof text, "%08x/ffffffff", ntohl(parsed.s_addr));
    return text;
}
