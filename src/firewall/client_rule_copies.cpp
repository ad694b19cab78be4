/*
 * Keeps one process-wide map from client address to counted rule copies, in two modes: after
 * rule_copies_learn an address missing from the map reads as holding nothing, and before it (or
 * after forget_all) it reads as unknown. In learned mode, forgetting one address stores an
 * explicit nullopt instead of erasing it.
 */
#include "firewall/client_rule_copies.h"

namespace {

struct Known {
    // Whether an address absent from by_address holds nothing.
    bool absent_means_empty = false;
    // nullopt: not known.
    std::map<std::string, std::optional<RuleCopies>> by_address;
};

Known& known() {
    static Known instance;
    return instance;
}

}  // namespace

void rule_copies_learn(const std::map<std::string, RuleCopies>& by_address) {
    // The map is replaced before it is filled, so an address kept from an earlier learn but absent
    // now reads as empty.
    known() = Known{true, {}};
    for (const auto& [address, copies] : by_address) rule_copies_set(address, copies);
}

void rule_copies_forget_all() { known() = Known{}; }

std::optional<RuleCopies> rule_copies_of(const std::string& address) {
    const Known& k = known();
    const auto it = k.by_address.find(address);
    if (it != k.by_address.end()) return it->second;
    if (k.absent_means_empty) return RuleCopies{};
    return std::nullopt;
}

void rule_copies_set(const std::string& address, const RuleCopies& copies) {
    RuleCopies held;
    for (const auto& [rule, count] : copies) {
        if (count > 0) held.emplace(rule, count);
    }
    Known& k = known();
    // In learned mode an empty entry is erased because absence already means empty. Otherwise it
    // is stored, so it reads as known-empty rather than unknown.
    if (held.empty() && k.absent_means_empty) {
        k.by_address.erase(address);
    } else {
        k.by_address[address] = held;
    }
}

void rule_copies_forget(const std::string& address) {
    Known& k = known();
    if (k.absent_means_empty) {
        k.by_address[address] = std::nullopt;
    } else {
        k.by_address.erase(address);
    }
}
