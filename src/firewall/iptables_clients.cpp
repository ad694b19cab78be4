#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/str_utils.h"
#include "firewall/client_rule_copies.h"
#include "firewall/client_shaping.h"
#include "firewall/iptables_backend.h"
#include "firewall/mac_address.h"
#include "firewall/rule_listings.h"
#include "firewall/tool_batches.h"

namespace {

// Numeric value of a mark text ("0x426b"); -1 when it is not a whole number.
long long mark_value(const std::string& mark) {
    if (mark.empty()) return -1;
    char* end = nullptr;
    const long long value = strtoll(mark.c_str(), &end, 0);
    return *end == '\0' && value >= 0 && value <= UINT_MAX ? value : -1;
}

// One batch for iptables-restore: lines per table, each table committed.
class RestoreBatch {
  public:
    void line(const std::string& table, const std::string& text) {
        for (Table& t : tables_) {
            if (t.name == table) {
                t.lines += text + "\n";
                return;
            }
        }
        tables_.push_back(Table{table, text + "\n"});
    }
    std::string text() const {
        std::string all;
        for (const Table& t : tables_) all += "*" + t.name + "\n" + t.lines + "COMMIT\n";
        return all;
    }

  private:
    struct Table {
        std::string name;
        std::string lines;
    };
    std::vector<Table> tables_;
};

struct AcceptRule {
    const char* table;
    const char* chain;
    const char* direction;
};
// In the order the rules are inserted.
constexpr AcceptRule ACCEPT_RULES[] = {{"nat", "PRE_HSDEV", "-s"},
                                       {"nat", "POST_HSDEV", "-d"},
                                       {"filter", "FORW_HSDEV", "-s"},
                                       {"filter", "FORW_HSDEV", "-d"}};

struct MarkRule {
    const char* chain;
    const char* direction;
};
constexpr MarkRule UPLOAD_MARK{"PREROUTING", "-s"};
constexpr MarkRule DOWNLOAD_MARK{"POSTROUTING", "-d"};

const char* const MARK_MASK = "/0xffffffff";
const std::string MAC_MATCH = " -m mac --mac-source ";
constexpr size_t MAC_TEXT_CHARS = 17;

// What a rule matches, as a listing shows it and as an insertion writes it.
// Whatever comes from the client's side (the source direction) is bound to
// its MAC as well: an address alone proves nothing on a LAN.
struct Match {
    std::string listed;
    std::string inserted;
};
Match match(const char* direction, const std::string& address, const std::string& mac) {
    const std::string mac_part = mac.empty() ? "" : MAC_MATCH + mac;
    return Match{std::string(direction) + " " + address + "/32" + mac_part,
                 std::string(direction) + " " + address + mac_part};
}

ClientRule accept_rule(const AcceptRule& accept, const std::string& address,
                       const std::string& mac) {
    return ClientRule{accept.table, accept.chain,
                      match(accept.direction, address, mac).listed + " -j ACCEPT"};
}

ClientRule mark_rule(const MarkRule& mark, const std::string& address, long long value,
                     const std::string& mac) {
    char hex[24];
    snprintf(hex, sizeof hex, "0x%llx", value);
    return ClientRule{
        "mangle", mark.chain,
        match(mark.direction, address, mac).listed + " -j MARK --set-xmark " + hex + MARK_MASK};
}

// The rule whatever MAC it is bound to: what a removal of the address
// deletes does not depend on the MAC its login had.
ClientRule without_mac(ClientRule rule) {
    const size_t at = rule.options.find(MAC_MATCH);
    if (at != std::string::npos) rule.options.erase(at, MAC_MATCH.size() + MAC_TEXT_CHARS);
    return rule;
}

// One of the rules a login inserts: as a listing shows it, and the text
// that inserts it.
struct OwnRule {
    ClientRule listed;
    std::string insertion;
    bool from_client = false;  // the source direction
};

// The rules of the normal form (with_marks: marks, then accepts) or of the
// whitelisted form (accepts), in the order they are inserted, the source
// direction bound to the MAC (as iptables prints it; "" for none). A mark
// that is not a whole number has no rule.
std::vector<OwnRule> own_rules(const std::string& address, const std::string& mac,
                               const std::string& upload_mark, const std::string& download_mark,
                               bool with_marks) {
    auto own = [&](const char* chain, const char* direction, const std::string& target,
                   ClientRule listed) {
        const bool from_client = std::string(direction) == "-s";
        return OwnRule{std::move(listed),
                       std::string(chain) + " " +
                           match(direction, address, from_client ? mac : "").inserted + " -j " +
                           target,
                       from_client};
    };
    auto mac_of = [&](const char* direction) {
        return std::string(direction) == "-s" ? mac : std::string();
    };
    std::vector<OwnRule> rules;
    if (with_marks) {
        for (const auto& [mark, text] :
             {std::pair(UPLOAD_MARK, &upload_mark), std::pair(DOWNLOAD_MARK, &download_mark)}) {
            if (mark_value(*text) < 0) continue;
            rules.push_back(
                own(mark.chain, mark.direction, "MARK --set-mark " + *text,
                    mark_rule(mark, address, mark_value(*text), mac_of(mark.direction))));
        }
    }
    for (const AcceptRule& accept : ACCEPT_RULES) {
        rules.push_back(own(accept.chain, accept.direction, "ACCEPT",
                            accept_rule(accept, address, mac_of(accept.direction))));
    }
    return rules;
}

// What a login inserts: the source direction only with the client's MAC,
// so that without one the address alone lets nothing through.
std::vector<OwnRule> login_rules(const std::string& address, const std::string& mac,
                                 const std::string& upload_mark, const std::string& download_mark) {
    const std::optional<std::string> mac_text = mac_match_text(mac);
    std::vector<OwnRule> rules =
        own_rules(address, mac_text.value_or(""), upload_mark, download_mark, true);
    if (!mac_text) {
        rules.erase(std::remove_if(rules.begin(), rules.end(),
                                   [](const OwnRule& rule) { return rule.from_client; }),
                    rules.end());
    }
    return rules;
}

// The client rule a listed rule is, with the address it belongs to: an
// accept of a whole address in a per-client chain, or a mark of any value,
// in the source direction with or without a MAC.
std::optional<std::pair<std::string, ClientRule>> as_client_rule(const SavedRule& rule) {
    const std::string& options = rule.options;
    const size_t slash = options.find("/32 ");
    if (options.size() < 4 || options[0] != '-' || options[2] != ' ' ||
        slash == std::string::npos) {
        return std::nullopt;
    }
    const std::string direction = options.substr(0, 2);
    const std::string address = options.substr(3, slash - 3);
    if (!ipv4_valid(address)) return std::nullopt;
    std::string rest = options.substr(slash + 3);
    std::string mac;
    if (rest.compare(0, MAC_MATCH.size(), MAC_MATCH) == 0) {
        mac = rest.substr(MAC_MATCH.size(), MAC_TEXT_CHARS);
        if (direction != "-s" || mac_match_text(mac) != mac) return std::nullopt;
        rest.erase(0, MAC_MATCH.size() + MAC_TEXT_CHARS);
    }
    for (const AcceptRule& accept : ACCEPT_RULES) {
        if (rule.table == accept.table && rule.chain == accept.chain &&
            direction == accept.direction && rest == " -j ACCEPT") {
            return std::pair(address, accept_rule(accept, address, mac));
        }
    }
    const std::string head = " -j MARK --set-xmark ";
    if (rule.table != "mangle" || rest.compare(0, head.size(), head) != 0) return std::nullopt;
    const size_t mask_at = rest.find(MARK_MASK, head.size());
    if (mask_at == std::string::npos || mask_at + strlen(MARK_MASK) != rest.size()) {
        return std::nullopt;
    }
    const long long value = mark_value(rest.substr(head.size(), mask_at - head.size()));
    if (value < 0) return std::nullopt;
    for (const MarkRule& mark : {UPLOAD_MARK, DOWNLOAD_MARK}) {
        if (rule.chain == mark.chain && direction == mark.direction) {
            return std::pair(address, mark_rule(mark, address, value, mac));
        }
    }
    return std::nullopt;
}

// What a removal deletes: every copy of the targets, whatever MAC they are
// bound to (normal form), or one copy of each exactly as the whitelisted
// form inserts it (the address may hold a logged-in client's accepts too).
int copies_removed(int present, bool whitelisted) {
    return whitelisted ? std::min(present, 1) : present;
}

bool is_target(const ClientRule& rule, const OwnRule& target, bool whitelisted) {
    return whitelisted ? target.listed == rule : without_mac(target.listed) == without_mac(rule);
}

bool is_target(const ClientRule& rule, const std::vector<OwnRule>& targets, bool whitelisted) {
    for (const OwnRule& target : targets) {
        if (is_target(rule, target, whitelisted)) return true;
    }
    return false;
}

// The removal with what is known of the client's rules, without listing.
// False when they are not known or the router did not hold them all.
bool remove_known_copies(const std::string& address, const std::vector<OwnRule>& targets,
                         bool whitelisted) {
    std::optional<RuleCopies> copies = rule_copies_of(address);
    if (!copies) return false;
    RestoreBatch deletions;
    for (const OwnRule& target : targets) {
        for (auto& [rule, present] : *copies) {
            if (!is_target(rule, target, whitelisted)) continue;
            const int removed = copies_removed(present, whitelisted);
            for (int i = 0; i < removed; ++i) {
                deletions.line(rule.table, "-D " + rule.chain + " " + rule.options);
            }
            present -= removed;
        }
    }
    if (!iptables_restore(deletions.text())) return false;
    rule_copies_set(address, *copies);
    return true;
}

// The removal with a listing of every rule, which also tells every
// client's copies from then on.
void remove_listed_copies(const std::string& address, const std::vector<OwnRule>& targets,
                          bool whitelisted) {
    const std::string listing = iptables_listing();
    std::map<std::string, RuleCopies> by_address;
    RuleCopies removed;
    RestoreBatch deletions;
    for (const SavedRule& rule : saved_rules(listing)) {
        const auto own = as_client_rule(rule);
        if (!own) continue;
        const int present = ++by_address[own->first][own->second];
        if (own->first != address || !is_target(own->second, targets, whitelisted)) continue;
        if (copies_removed(present, whitelisted) == removed[own->second]) continue;
        ++removed[own->second];
        deletions.line(rule.table, "-D " + rule.chain + " " + rule.options);
    }
    const bool applied = iptables_restore(deletions.text());
    if (listing.empty()) {
        rule_copies_forget(address);
        return;
    }
    for (const auto& [rule, count] : removed) by_address[address][rule] -= count;
    rule_copies_learn(by_address);
    if (!applied) rule_copies_forget(address);
}

void remove_rules(const std::string& address, const std::vector<OwnRule>& targets,
                  bool whitelisted) {
    if (!remove_known_copies(address, targets, whitelisted)) {
        remove_listed_copies(address, targets, whitelisted);
    }
}

// The inserted copies are counted when the address is known; an insertion
// that was not applied (or only in part) makes it unknown.
void insert_rules(const std::string& address, const std::vector<OwnRule>& rules) {
    RestoreBatch insertions;
    for (const OwnRule& rule : rules) insertions.line(rule.listed.table, "-I " + rule.insertion);
    if (!iptables_restore(insertions.text())) {
        rule_copies_forget(address);
        return;
    }
    std::optional<RuleCopies> copies = rule_copies_of(address);
    if (!copies) return;
    for (const OwnRule& rule : rules) ++(*copies)[rule.listed];
    rule_copies_set(address, *copies);
}

// The iptables and the tc half of a change touch different things: they run
// side by side, so a change takes about as long as the slower half.
template <typename IptablesPart, typename TcPart>
void side_by_side(IptablesPart iptables_part, TcPart tc_part) {
    std::thread tc;
    try {
        tc = std::thread(tc_part);
    } catch (const std::system_error&) {
        tc_part();
    }
    iptables_part();
    if (tc.joinable()) tc.join();
}

}  // namespace

void IptablesBackend::add_client(const ClientRules& c) {
    const std::vector<OwnRule> rules =
        login_rules(c.address, c.mac, c.upload_mark, c.download_mark);
    side_by_side([&] { insert_rules(c.address, rules); },
                 [&] {
                     shaping_add(ClientShaping{c.address, c.download_rate, c.upload_rate,
                                               c.download_mark, c.upload_mark});
                 });
}

void IptablesBackend::remove_client(const ClientRules& c) {
    const std::vector<OwnRule> targets =
        own_rules(c.address, "", c.upload_mark, c.download_mark, true);
    side_by_side([&] { remove_rules(c.address, targets, false); },
                 [&] {
                     shaping_remove(ClientShaping{c.address, c.download_rate, c.upload_rate,
                                                  c.download_mark, c.upload_mark});
                 });
}

void IptablesBackend::change_client_rates(const ClientRules& c, const std::string& download_rate,
                                          const std::string& upload_rate) {
    shaping_change_rates(
        ClientShaping{c.address, c.download_rate, c.upload_rate, c.download_mark, c.upload_mark},
        download_rate, upload_rate);
}

bool IptablesBackend::client_in_place(const ClientRules& c) {
    if (!mac_match_text(c.mac)) return false;
    const std::optional<RuleCopies> copies = rule_copies_of(c.address);
    if (!copies) return false;
    for (const OwnRule& rule : login_rules(c.address, c.mac, c.upload_mark, c.download_mark)) {
        if (copies->find(rule.listed) == copies->end()) return false;
    }
    return true;
}

bool IptablesBackend::client_known_absent(const std::string& address) {
    const std::optional<RuleCopies> copies = rule_copies_of(address);
    return copies && copies->empty();
}

HeldClients IptablesBackend::learn_clients() {
    const std::string listing = iptables_listing();
    if (listing.empty()) return {};
    std::map<std::string, RuleCopies> by_address;
    for (const SavedRule& rule : saved_rules(listing)) {
        if (const auto own = as_client_rule(rule)) ++by_address[own->first][own->second];
    }
    rule_copies_learn(by_address);
    HeldClients held;
    for (const auto& [address, copies] : by_address) held.logged_in.push_back(address);
    return held;
}

void IptablesBackend::accept_device(const std::string& address) {
    insert_rules(address, own_rules(address, "", "", "", false));
}

void IptablesBackend::refuse_device(const std::string& address) {
    remove_rules(address, own_rules(address, "", "", "", false), true);
}
