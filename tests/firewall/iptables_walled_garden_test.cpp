/*
 * Tests IptablesBackend's walled-garden setup. prepare_walled_garden creates the HS_WG_NAMES ipset
 * with the given timeout. It also makes sure the PRE_WHITELIST nat chain and the FORW_WHITELIST
 * filter chain exist, are jumped to, and hold the set's accept rules, adding only what each
 * listing shows missing. walled_garden_names_line builds the dnsmasq ipset= line that fills the
 * set. The RecordingEnv scripts each listing's output and the create's status, and each case
 * compares the exact command sequence.
 */
#include <gtest/gtest.h>

#include "firewall/iptables_backend.h"
#include "recording_env.h"

namespace {

using Commands = std::vector<std::string>;

// With -exist, ipset accepts a create of a set that already exists with the same definition. The
// third case scripts a failing status for this create, which the backend takes as a set of another
// timeout.
const std::string CREATE = "ipset -exist create HS_WG_NAMES hash:ip family inet timeout 900";
const std::string NAT_LIST = "iptables -t nat -L PRE_WHITELIST -nv";
const std::string FORWARD_LIST = "iptables -L FORW_WHITELIST -nv";
const std::string NAT_RULE =
    "iptables -t nat -A PRE_WHITELIST -m set --match-set HS_WG_NAMES dst -j ACCEPT";
// Two forward rules, one per direction, against the single nat rule on the destination.
const Commands FORWARD_RULES = {
    "iptables -A FORW_WHITELIST -m set --match-set HS_WG_NAMES src -j ACCEPT",
    "iptables -A FORW_WHITELIST -m set --match-set HS_WG_NAMES dst -j ACCEPT"};

// Appends b to a copy of a, so an expected sequence can be built from pieces.
Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The chains, their jumps and the name set's rules are made only where an
// earlier run left none; a set of another timeout is made anew.
TEST(IptablesWalledGarden, PrepareMakesWhatIsMissingAndKeepsTheRest) {
    // On a first start each chain listing, read with 2>&1 so the error text is seen, shows the
    // chain missing. The chain is then created, its built-in chain is listed and a jump inserted
    // at its top, and the chain is listed again before the set's rules are appended. The nat rule
    // comes here; the two forward rules follow the last listing.
    const Commands fresh_chains = {NAT_LIST + " 2>&1",
                                   "iptables -t nat -N PRE_WHITELIST",
                                   "iptables -t nat -L PREROUTING -nv",
                                   "iptables -t nat -I PREROUTING -j PRE_WHITELIST",
                                   NAT_LIST,
                                   NAT_RULE,
                                   FORWARD_LIST + " 2>&1",
                                   "iptables -N FORW_WHITELIST",
                                   "iptables -L FORWARD -nv",
                                   "iptables -I FORWARD -j FORW_WHITELIST",
                                   FORWARD_LIST};
    // When every listing shows its chain, jump and rule, only the listings run and nothing is
    // added.
    const Commands kept_chains = {
        NAT_LIST + " 2>&1",     "iptables -t nat -L PREROUTING -nv", NAT_LIST,
        FORWARD_LIST + " 2>&1", "iptables -L FORWARD -nv",           FORWARD_LIST};
    // The set's rules go before it can be destroyed (quietly: an earlier
    // run may have left the set without them), and come back after.
    const Commands remade_set = {
        CREATE,
        "iptables -t nat -D PRE_WHITELIST -m set --match-set HS_WG_NAMES dst -j ACCEPT 2>/dev/null",
        "iptables -D FORW_WHITELIST -m set --match-set HS_WG_NAMES src -j ACCEPT 2>/dev/null",
        "iptables -D FORW_WHITELIST -m set --match-set HS_WG_NAMES dst -j ACCEPT 2>/dev/null",
        "ipset destroy HS_WG_NAMES",
        CREATE};
    // After the remake the chains stand, but the listings show no set rules (set_rules is false),
    // so the nat rule and both forward rules are added again.
    const Commands rules_back = {
        NAT_LIST + " 2>&1",     "iptables -t nat -L PREROUTING -nv", NAT_LIST,    NAT_RULE,
        FORWARD_LIST + " 2>&1", "iptables -L FORWARD -nv",           FORWARD_LIST};
    const struct {
        const char* name;
        bool chains, set_rules;
        int create_status;
        Commands expected;
    } cases[] = {
        {"first start", false, false, 0, Commands{CREATE} + fresh_chains + FORWARD_RULES},
        {"earlier run", true, true, 0, Commands{CREATE} + kept_chains},
        {"earlier set of another timeout", true, false, 1, remade_set + rules_back + FORWARD_RULES},
    };
    // The text a listing of a missing chain prints, read through 2>&1.
    const std::string missing = "iptables: No chain/target/match by that name.\n";
    for (const auto& c : cases) {
        RecordingEnv fake;
        ScopedEnv scoped{fake};
        fake.script_status(CREATE, c.create_status);
        fake.script_output(NAT_LIST + " 2>&1",
                           c.chains ? "Chain PRE_WHITELIST (1 references)\n" : missing);
        fake.script_output(FORWARD_LIST + " 2>&1",
                           c.chains ? "Chain FORW_WHITELIST (1 references)\n" : missing);
        // Only where the chains stand do the built-in chains list their jumps.
        if (c.chains) {
            fake.script_output("iptables -t nat -L PREROUTING -nv", "0 0 PRE_WHITELIST all\n");
            fake.script_output("iptables -L FORWARD -nv", "0 0 FORW_WHITELIST all\n");
        }
        if (c.set_rules) {
            fake.script_output(NAT_LIST, "0 0 ACCEPT all match-set HS_WG_NAMES dst\n");
            fake.script_output(FORWARD_LIST, "0 0 ACCEPT all match-set HS_WG_NAMES src\n");
        }
        // A temporary backend is enough: the test checks only the commands it recorded.
        IptablesBackend().prepare_walled_garden(900);
        EXPECT_EQ(c.expected, fake.commands()) << c.name;
    }
}

TEST(IptablesWalledGarden, NamesLineNamesTheSet) {
    const IptablesBackend backend;
    // No names give an empty line rather than one that names only the set.
    EXPECT_EQ("", backend.walled_garden_names_line({}));
    EXPECT_EQ("ipset=/a.example/HS_WG_NAMES", backend.walled_garden_names_line({"a.example"}));
    // Names are joined by slashes before the set's name, in the order given.
    EXPECT_EQ("ipset=/a.example/b.example/HS_WG_NAMES",
              backend.walled_garden_names_line({"a.example", "b.example"}));
}

}  // namespace
