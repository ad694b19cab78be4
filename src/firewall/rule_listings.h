// Readers of what iptables-save and "tc filter show" print, so that a
// client's own rules and filters can be found and deleted one by one.
#pragma once

#include <string>
#include <vector>

// One rule of an iptables-save listing: "-A CHAIN OPTIONS" in "*TABLE".
struct SavedRule {
    std::string table;
    std::string chain;
    std::string options;  // the rule's options as iptables-save prints them
};
// The rules whose line holds the text (every rule for "").
std::vector<SavedRule> saved_rules(const std::string& listing, const std::string& containing = "");

// One u32 filter entry of a tc listing. Matches are (value/mask, offset),
// e.g. ("0ac8000b/ffffffff", 16) for a destination of 10.200.0.11. A
// listing of one parent does not print the parent: tell entries apart by
// their priority.
struct TcFilter {
    std::string pref;
    std::string handle;  // "800::800"
    std::string flowid;  // "1:d"
    std::vector<std::pair<std::string, int>> matches;
};
// The entries of "tc filter show" listings (several may follow each other).
// Hash table and priority header lines carry no entry and are skipped.
std::vector<TcFilter> tc_filters(const std::string& listing);

// How tc prints a whole-address u32 match of the dotted quad.
std::string tc_address_match(const std::string& address);
