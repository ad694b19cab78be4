// How many copies of each client's own iptables rules (marks and accepts)
// the router holds, as far as this process knows: a removal of a known
// client deletes exactly those without listing every client's rules. What
// is known comes from a listing of every rule and is kept up to date by
// each change made through the client rules; an address is forgotten when
// a change to it may not have been applied, everything when the
// per-client chains go. The caller holds the firewall mutex.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

// One rule as iptables-save prints it: "-A CHAIN OPTIONS" in "*TABLE".
struct ClientRule {
    std::string table;
    std::string chain;
    std::string options;
    bool operator<(const ClientRule& other) const {
        return std::tie(table, chain, options) < std::tie(other.table, other.chain, other.options);
    }
    bool operator==(const ClientRule& other) const {
        return table == other.table && chain == other.chain && options == other.options;
    }
};
using RuleCopies = std::map<ClientRule, int>;

// Every client's rules as a listing of the whole router showed them: an
// address not among them holds none.
void rule_copies_learn(const std::map<std::string, RuleCopies>& by_address);
// Nothing is known any more.
void rule_copies_forget_all();

// The copies of the address's rules; nullopt when they are not known.
std::optional<RuleCopies> rule_copies_of(const std::string& address);
// Copies counted zero or less are dropped.
void rule_copies_set(const std::string& address, const RuleCopies& copies);
void rule_copies_forget(const std::string& address);
