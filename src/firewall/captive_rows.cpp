#include "firewall/captive_rows.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/network_constants.h"
#include "core/runners.h"
#include "firewall/clear_commands.h"

namespace {

enum class Table { filter, nat, mangle };

// What one direction does with a row. by_flush issues nothing: a later row
// flushes the row's chain, which takes the rule with it. restore appends the
// rule unless it is there: a removal without this run's installation (a
// reload's) finds the router's own rules in place, and a second copy of them
// would let through what the next installation's deletions leave. del, flush
// and delete_chain clear (clear_commands.h): a rule or chain that is not
// there is what they leave anyway.
enum class Step {
    none,
    new_chain,
    append,
    insert,
    del,
    flush,
    delete_chain,
    policy,
    by_flush,
    restore
};

// When a row is issued; in both directions unless the name says otherwise.
enum class When {
    always,
    large_memory,       // above 50 MiB: the HTTPS listener exists
    https_all,          // large memory, enabled_https_redir 1: all of port 443 to the portal
    https_portal_only,  // large memory, otherwise: the portal's own address only
    without_dns_filtering,
    removal_without_dns_filtering,  // installed always, deleted only without DNS filtering
};

// Rows naming {server} are issued once for each server of the plan, in order.
enum class Each { once, radius_server, dns_server };

struct CaptiveRow {
    Table table;
    const char* chain;
    // What follows the chain name, or nullptr. {tracked} stands for the match
    // of every tracked connection state, {wan} and {lan} for the plan's WAN
    // interface and LAN bridge, {server} for the row's server, the others for
    // the network constants of their names.
    const char* rule;
    Step install;
    Step removal;
    When when = When::always;
    Each each = Each::once;
};

// The port ranges of PRE_HSINIT's catch-all rows are written around these.
static_assert(PORTAL_HTTP_PORT == 8081 && PORTAL_HTTPS_PORT == 8082);

using enum Table;
using enum Step;
using enum When;
using enum Each;

const CaptiveRow REDIRECT_ROWS[] = {
    {nat, "PRE_HSINIT", nullptr, new_chain, none},
    {nat, "PREROUTING", "-j PRE_HSINIT", append, none},
    // The router's own services: SSH and the controller's ports from the WAN,
    // SSH and administration on the gateway, DHCP, RADIUS.
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 22 -i {wan} -j ACCEPT", append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 17 --dport 4445 -i {wan} -j ACCEPT", append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 17 --dport 4446 -i {wan} -j ACCEPT", append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 6 -d {gateway} --dport 22 -j ACCEPT", append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 6 -d {gateway} --dport {router_admin_port} -j ACCEPT", append,
     del},
    {nat, "PRE_HSINIT", "{tracked} -p 17 --dport 67 -j ACCEPT", append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 17 -d {server} --dport 1812 -j ACCEPT", append, del, always,
     radius_server},
    // Accepts the chain never holds (it is new, or flushed later); deleted in
    // both directions so that the router sees the sequence it always has.
    {nat, "PRE_HSINIT", "{tracked} -p 17 -d {server} --dport 1813 -j ACCEPT", del, del, always,
     radius_server},
    {nat, "PRE_HSINIT", "{tracked} -p 17 -d {server} --dport 3799 -j ACCEPT", del, del, always,
     radius_server},
    // Whatever server a client names, the router's own address included, the
    // daemon's captive DNS server answers it: the walled garden's names go on
    // to the router's DNS server, which fills their sets, every other name is
    // answered there, and no query for it leaves (nor a tunnel through one).
    // DNS over TCP meets the catch-all below: refused.
    {nat, "PRE_HSINIT", "{tracked} -p 17 --dport 53 -j REDIRECT --to-ports {captive_dns_port}",
     append, del, removal_without_dns_filtering},
    // Disconnect-Requests from each RADIUS server on the WAN interface: ahead
    // of the UDP catch-all, and at the top of INPUT, where a router rejects
    // WAN input.
    {nat, "PRE_HSINIT", "{tracked} -p 17 -s {server} -i {wan} --dport 3799 -j ACCEPT", append, del,
     always, radius_server},
    {filter, "INPUT", "-p 17 -s {server} -i {wan} --dport 3799 -j ACCEPT", insert, del, always,
     radius_server},
    // Every other port goes to the catch-all port, the web to the portal.
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 1:79 -j REDIRECT --to-ports {catch_all_port}",
     append, by_flush},
    // The removal deletes two ranges the chain never holds instead, as it
    // always has.
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 1:21 -j REDIRECT --to-ports {catch_all_port}", none,
     del},
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 23:79 -j REDIRECT --to-ports {catch_all_port}",
     none, del},
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 80 -j REDIRECT --to-port {http_port}", append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 443 -j REDIRECT --to-ports {https_port}", append,
     del, https_all},
    {nat, "PRE_HSINIT",
     "{tracked} -p 6 --dport 443 -d {gateway} -j REDIRECT --to-ports {https_port}", append, del,
     https_portal_only},
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 443 -j REDIRECT --to-ports {catch_all_port}",
     append, del, https_portal_only},
    // The ranges leave out 80, 443 and the portal's own ports.
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 81:442 -j REDIRECT --to-ports {catch_all_port}",
     append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 444:8080 -j REDIRECT --to-ports {catch_all_port}",
     append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 6 --dport 8083:65535 -j REDIRECT --to-ports {catch_all_port}",
     append, del},
    {nat, "PRE_HSINIT", "{tracked} -p 17 --dport 1:65535 -j REDIRECT --to-ports {catch_all_port}",
     append, del},
    // The logout address, ahead of everything in PREROUTING. Its rows have
    // always been installed with extra blanks after the chain name, and
    // removed without them (the removal drops a rule's leading blanks).
    {nat, "PRE_LOGOFF", nullptr, new_chain, none},
    {nat, "PREROUTING", "-j PRE_LOGOFF", insert, none},
    {nat, "PRE_LOGOFF",
     " {tracked} -p 6 --dport 80 --dst {logoff} -j REDIRECT --to-port {http_port}", insert, del},
    {nat, "PREROUTING", "-j PRE_HSINIT", none, del},
    {nat, "PRE_HSINIT", nullptr, none, flush},
    {nat, "PRE_HSINIT", nullptr, none, delete_chain},
    {nat, "PRE_LOGOFF",
     "  {tracked} -p 6 --dport 443 --dst {logoff} -j REDIRECT --to-port {https_port}", insert, del,
     large_memory},
    // The portal's https address (its API, the user portal page) also for
    // logged-in clients, whose accepts in PRE_HSDEV come before PRE_HSINIT's
    // redirections.
    {nat, "PRE_LOGOFF",
     "{tracked} -p 6 --dport 443 --dst {gateway} -j REDIRECT --to-port {https_port}", insert,
     by_flush, large_memory},
    {nat, "PREROUTING", "-j PRE_LOGOFF", none, del},
    {nat, "PRE_LOGOFF", nullptr, none, flush},
    {nat, "PRE_LOGOFF", nullptr, none, delete_chain},
};

// FORWARD drops by default while the captive chains are in place;
// FORW_HSINIT lets through the few answers and servers that need no login
// (the clients, devices, guests and the walled garden pass by their own
// chains; nothing else of a captive client, nor a new connection from the
// WAN), and the router firewall's own FORWARD rules are out of the way until
// the removal puts them back.
const CaptiveRow FORWARDING_ROWS[] = {
    {filter, "FORWARD", "DROP", policy, none},
    {filter, "FORWARD", "ACCEPT", none, policy},
    {filter, "FORW_HSINIT", nullptr, new_chain, none},
    {filter, "FORWARD", "-j FORW_HSINIT", insert, none},
    {filter, "FORW_HSINIT",
     "-p 17  --sport 1024:65535  -d {server} --dport 53 -m conntrack --ctstate NEW,ESTABLISHED -j "
     "ACCEPT",
     insert, del, without_dns_filtering, dns_server},
    {filter, "FORW_HSINIT",
     "-p 17  --sport 1024:65535 -d {server} --dport 3799 -m conntrack --ctstate NEW,ESTABLISHED -j "
     "ACCEPT",
     insert, del, always, radius_server},
    // Never added; kept in the removal like the other stray deletions.
    {filter, "FORW_HSINIT",
     "-p 17  --sport 1024:65535  --dport 3799 -m conntrack --ctstate NEW,ESTABLISHED -j ACCEPT",
     none, del},
    {filter, "FORW_HSINIT",
     "-p 17  --sport 53  --dport 1024:65535 -m conntrack --ctstate ESTABLISHED -j ACCEPT", insert,
     del},
    {filter, "FORW_HSINIT",
     "-p 17  --sport 3799  --dport 1024:65535 -m conntrack --ctstate ESTABLISHED -j ACCEPT", insert,
     del},
    {filter, "FORWARD", "-j FORW_HSINIT", none, del},
    {filter, "FORW_HSINIT", nullptr, none, flush},
    {filter, "FORW_HSINIT", nullptr, none, delete_chain},
    // The router firewall's own FORWARD rules: taken out, then put back.
    {filter, "FORWARD",
     "-m comment --comment \"!fw3: user chain for forwarding\" -j forwarding_rule", del, restore},
    {filter, "FORWARD",
     "-m conntrack --ctstate RELATED,ESTABLISHED -m comment --comment \"!fw3\" -j ACCEPT", del,
     restore},
    {filter, "FORWARD", "-i {lan} -m comment --comment \"!fw3\" -j zone_lan_forward", del, restore},
    {filter, "FORWARD", "-i {wan} -m comment --comment \"!fw3\" -j zone_wan_forward", del, restore},
    {filter, "FORWARD", "-m comment --comment \"!fw3\" -j reject", del, restore},
};

// The chains the clients pass through. Each is created and hooked before
// any gets its rules, and unhooked and gone before the next one at removal,
// so the client set rows come after their chains' removal rows.
const CaptiveRow PER_CLIENT_ROWS[] = {
    {nat, "PRE_HSDEV", nullptr, new_chain, none},
    {nat, "PREROUTING", "4 -j PRE_HSDEV", insert, none},
    {nat, "PREROUTING", "-j PRE_HSDEV", none, del},
    {nat, "PRE_HSDEV", nullptr, none, flush},
    {nat, "PRE_HSDEV", nullptr, none, delete_chain},
    {nat, "POST_HSDEV", nullptr, new_chain, none},
    {nat, "POSTROUTING", "-j POST_HSDEV", insert, del},
    {nat, "POST_HSDEV", nullptr, none, flush},
    {nat, "POST_HSDEV", nullptr, none, delete_chain},
    {filter, "FORW_HSDEV", nullptr, new_chain, none},
    {filter, "FORWARD", "-j FORW_HSDEV", insert, del},
    {filter, "FORW_HSDEV", nullptr, none, flush},
    {filter, "FORW_HSDEV", nullptr, none, delete_chain},
    // Whitelisted devices and logged-in clients pass, each counted once (the
    // accepts leave the counters alone). A device whitelisted by its MAC is
    // bound to it as a client is; an address whitelisted alone is not.
    {nat, "PRE_HSDEV", "-m set --match-set HS_DEVICES src -j ACCEPT", append, by_flush},
    {nat, "PRE_HSDEV", "-m set --match-set HS_DEV_UP src,src -j ACCEPT", append, by_flush},
    {nat, "PRE_HSDEV", "-m set --match-set HS_UP src,src ! --update-counters -j ACCEPT", append,
     by_flush},
    {nat, "POST_HSDEV", "-m set --match-set HS_DEVICES dst -j ACCEPT", append, by_flush},
    {nat, "POST_HSDEV", "-m set --match-set HS_DEV_DOWN dst -j ACCEPT", append, by_flush},
    {nat, "POST_HSDEV", "-m set --match-set HS_DOWN dst ! --update-counters -j ACCEPT", append,
     by_flush},
    {filter, "FORW_HSDEV", "-m set --match-set HS_DEVICES src -j ACCEPT", append, by_flush},
    {filter, "FORW_HSDEV", "-m set --match-set HS_DEVICES dst -j ACCEPT", append, by_flush},
    {filter, "FORW_HSDEV", "-m set --match-set HS_DEV_UP src,src -j ACCEPT", append, by_flush},
    {filter, "FORW_HSDEV", "-m set --match-set HS_DEV_DOWN dst -j ACCEPT", append, by_flush},
    {filter, "FORW_HSDEV", "-m set --match-set HS_UP src,src ! --update-counters -j ACCEPT", append,
     by_flush},
    {filter, "FORW_HSDEV", "-m set --match-set HS_DOWN dst ! --update-counters -j ACCEPT", append,
     by_flush},
    // Where the clients are counted: the upload as it comes in, the download
    // as it leaves, where it also gets its class.
    {mangle, "PREROUTING", "-m set --match-set HS_UP src,src", insert, del},
    {mangle, "POSTROUTING", "-j SET --map-set HS_DOWN dst --map-prio", insert, del},
};

std::span<const CaptiveRow> rows_of(CaptivePart part) {
    switch (part) {
        case CaptivePart::redirects:
            return REDIRECT_ROWS;
        case CaptivePart::forwarding:
            return FORWARDING_ROWS;
        case CaptivePart::per_client:
            break;
    }
    return PER_CLIENT_ROWS;
}

const char* option_of(Step step) {
    switch (step) {
        case new_chain:
            return "-N";
        case append:
        case restore:
            return "-A";
        case insert:
            return "-I";
        case del:
            return "-D";
        case flush:
            return "--flush";
        case delete_chain:
            return "-X";
        case policy:
            return "-P";
        case none:
        case by_flush:
            break;
    }
    return nullptr;
}

bool applies(When when, bool removal, const CaptivePlan& plan) {
    switch (when) {
        case always:
            return true;
        case large_memory:
            return plan.large_memory;
        case https_all:
            return plan.large_memory && plan.enabled_https_redir == 1;
        case https_portal_only:
            return plan.large_memory && plan.enabled_https_redir != 1;
        case without_dns_filtering:
            return plan.dns_web_filtering != 1;
        case removal_without_dns_filtering:
            return !removal || plan.dns_web_filtering != 1;
    }
    return false;
}

const std::vector<std::string>& servers_of(Each each, const CaptivePlan& plan) {
    static const std::vector<std::string> no_server{""};
    switch (each) {
        case radius_server:
            return plan.radius_servers;
        case dns_server:
            return plan.dns_servers;
        case once:
            break;
    }
    return no_server;
}

std::string filled(std::string_view rule, const CaptivePlan& plan, const std::string& server) {
    const std::pair<std::string_view, std::string> values[] = {
        {"{tracked}", "-m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID"},
        {"{wan}", plan.wan_interface},
        {"{lan}", plan.lan_bridge},
        {"{server}", server},
        {"{gateway}", LAN_GATEWAY_ADDRESS},
        {"{logoff}", LOGOFF_ADDRESS},
        {"{http_port}", std::to_string(PORTAL_HTTP_PORT)},
        {"{https_port}", std::to_string(PORTAL_HTTPS_PORT)},
        {"{catch_all_port}", std::to_string(REDIRECT_CATCH_ALL_PORT)},
        {"{router_admin_port}", std::to_string(ROUTER_ADMIN_PORT)},
        {"{captive_dns_port}", std::to_string(CAPTIVE_DNS_PORT)},
    };
    std::string text;
    size_t at = 0;
    while (at < rule.size()) {
        bool placeholder = false;
        for (const auto& [name, value] : values) {
            if (rule.substr(at, name.size()) != name) continue;
            text += value;
            at += name.size();
            placeholder = true;
            break;
        }
        if (!placeholder) text += rule[at++];
    }
    return text;
}

const char* table_option(Table table) {
    switch (table) {
        case nat:
            return "-t nat ";
        case mangle:
            return "-t mangle ";
        case filter:
            break;
    }
    return "";
}

// Whether the row's rule stands; its absence is an answer, not an error to show.
bool holds(const CaptiveRow& row, const std::string& rule) {
    return run_command(
               std::string("iptables ") + table_option(row.table) + "-C " + row.chain + " " + rule,
               true) == 0;
}

bool clears(Step step) { return step == del || step == flush || step == delete_chain; }

void walk(CaptivePart part, bool removal, const CaptivePlan& plan) {
    for (const CaptiveRow& row : rows_of(part)) {
        const Step step = removal ? row.removal : row.install;
        const char* option = option_of(step);
        if (!option || !applies(row.when, removal, plan)) continue;
        const auto run = clears(step) ? iptables_clear : iptables_cmd;
        const std::string command = std::string(table_option(row.table)) + option + " " + row.chain;
        if (!row.rule) {
            run("%s", command.c_str());
            continue;
        }
        std::string_view rule = row.rule;
        if (removal) rule.remove_prefix(std::min(rule.find_first_not_of(' '), rule.size()));
        for (const std::string& server : servers_of(row.each, plan)) {
            const std::string text = filled(rule, plan, server);
            if (step == restore && holds(row, text)) continue;
            run("%s %s", command.c_str(), text.c_str());
        }
    }
}

}  // namespace

void captive_rows_install(CaptivePart part, const CaptivePlan& plan) { walk(part, false, plan); }

void captive_rows_remove(CaptivePart part, const CaptivePlan& plan) { walk(part, true, plan); }
