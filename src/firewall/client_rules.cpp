#include "firewall/client_rules.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/daemon_state.h"
#include "core/str_utils.h"
#include "firewall/client_shaping.h"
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

void insert_accepts(RestoreBatch& batch, const std::string& address) {
    for (const AcceptRule& rule : ACCEPT_RULES) {
        batch.line(rule.table, std::string("-I ") + rule.chain + " " + rule.direction + " " +
                                   address + " -j ACCEPT");
    }
}

void insert_marks(RestoreBatch& batch, const std::string& address, const std::string& upload_mark,
                  const std::string& download_mark) {
    if (mark_value(upload_mark) >= 0) {
        batch.line("mangle", "-I PREROUTING -s " + address + " -j MARK --set-mark " + upload_mark);
    }
    if (mark_value(download_mark) >= 0) {
        batch.line("mangle",
                   "-I POSTROUTING -d " + address + " -j MARK --set-mark " + download_mark);
    }
}

bool is_accept(const SavedRule& rule, const std::string& address) {
    for (const AcceptRule& accept : ACCEPT_RULES) {
        if (rule.table == accept.table && rule.chain == accept.chain &&
            rule.spec == std::string(accept.direction) + " " + address + "/32 -j ACCEPT") {
            return true;
        }
    }
    return false;
}

// "-s A/32 -j MARK --set-xmark 0x426b/0xffffffff" with the given mark.
bool is_mark(const SavedRule& rule, const std::string& address, const std::string& upload_mark,
             const std::string& download_mark) {
    if (rule.table != "mangle") return false;
    std::string direction, mark;
    if (rule.chain == "PREROUTING") {
        direction = "-s";
        mark = upload_mark;
    } else if (rule.chain == "POSTROUTING") {
        direction = "-d";
        mark = download_mark;
    } else {
        return false;
    }
    const std::string head = direction + " " + address + "/32 -j MARK --set-xmark ";
    const std::string tail = "/0xffffffff";
    const std::string& spec = rule.spec;
    if (spec.size() <= head.size() + tail.size() || spec.compare(0, head.size(), head) != 0 ||
        spec.compare(spec.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string value = spec.substr(head.size(), spec.size() - head.size() - tail.size());
    return mark_value(value) >= 0 && mark_value(value) == mark_value(mark);
}

// The restore batch deleting the client's rules found in the listing. The
// whitelisted form takes away one copy of each accept, as the address may
// hold a logged-in client's accepts too; the normal form takes every copy
// of the client's marks and accepts.
std::string rule_deletions(const std::string& address, const ClientShaping& marks,
                           int whitelisted) {
    std::set<std::string> deleted_once;
    RestoreBatch deletions;
    for (const SavedRule& rule : saved_rules(iptables_listing(), " " + address + "/32 ")) {
        const bool ours =
            is_accept(rule, address) ||
            (whitelisted != 1 && is_mark(rule, address, marks.upload_mark, marks.download_mark));
        if (!ours) continue;
        if (whitelisted == 1 && !deleted_once.insert(rule.chain + " " + rule.spec).second) continue;
        deletions.line(rule.table, "-D " + rule.chain + " " + rule.spec);
    }
    return deletions.text();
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

ClientRulesObserver& observer() {
    static ClientRulesObserver instance;
    return instance;
}

}  // namespace

void set_client_rules_observer(ClientRulesObserver replacement) {
    observer() = std::move(replacement);
}

void client_rules_report(const ClientRulesCall& call) {
    if (observer()) observer()(call);
}

int client_police_burst(const std::string& upload_rate) {
    long long kbit = strtoll(upload_rate.c_str(), nullptr, 10);
    if (kbit < 0) kbit = 0;
    // Rates come from outside; a huge one must not overflow the conversion.
    double burst = static_cast<double>(kbit / 8) * 1.5;
    return burst >= INT_MAX ? INT_MAX : static_cast<int>(burst);
}

int client_rules_add(const std::string& address, const std::string& download_rate,
                     const std::string& upload_rate, const std::string& download_mark,
                     const std::string& upload_mark, int whitelisted) {
    client_rules_report(ClientRulesCall{"add", address, download_rate, upload_rate, download_mark,
                                        upload_mark, whitelisted});
    if (!ipv4_valid(address)) return -1;
    RestoreBatch rules;
    if (whitelisted != 1) insert_marks(rules, address, upload_mark, download_mark);
    insert_accepts(rules, address);
    if (whitelisted == 1) {
        iptables_restore(rules.text());
        return 0;
    }
    side_by_side([&] { iptables_restore(rules.text()); },
                 [&] {
                     shaping_add(ClientShaping{address, download_rate, upload_rate, download_mark,
                                               upload_mark});
                 });
    return 0;
}

int client_rules_remove(const std::string& address, const std::string& download_rate,
                        const std::string& upload_rate, const std::string& download_mark,
                        const std::string& upload_mark, int whitelisted) {
    client_rules_report(ClientRulesCall{"remove", address, download_rate, upload_rate,
                                        download_mark, upload_mark, whitelisted});
    if (!ipv4_valid(address)) return -1;
    const ClientShaping shaping{address, download_rate, upload_rate, download_mark, upload_mark};
    if (whitelisted == 1) {
        iptables_restore(rule_deletions(address, shaping, whitelisted));
        return 0;
    }
    side_by_side([&] { iptables_restore(rule_deletions(address, shaping, whitelisted)); },
                 [&] { shaping_remove(shaping); });
    return 0;
}
