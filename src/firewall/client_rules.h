// One client's authorisation (accepts in the per-client chains), counting
// (MARK rules) and shaping (HTB class, destination filter, ingress police).
// Each call runs one iptables-restore and one tc batch, whatever the number
// of active clients, and touches no other client's rules; a removal lists
// the tc filters first, and the iptables rules too when it does not know
// the copies the router holds (client_rule_copies.h). The caller holds the
// firewall mutex across each call.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Normal form (whitelisted 0): marks, accepts and shaping on the client's
// device(s): the LAN bridge for a 10.200. address, else every wireless
// interface's "-1" device. What the client sends (its upload mark and the
// accepts of its source) matches its MAC as well as its address, so that
// another device with the address gets nothing; without a valid MAC those
// rules are left out. Whitelisted form (1): the accepts of the address
// alone (the MAC is not used), only for a dotted quad. Returns 0; -1 when
// the address is not a dotted quad and nothing was run.
int client_rules_add(const std::string& address, const std::string& mac,
                     const std::string& download_rate, const std::string& upload_rate,
                     const std::string& download_mark, const std::string& upload_mark,
                     int whitelisted);

// Normal form: every filter of the address and the class of the download
// mark, then every copy of the client's marks (with these mark values) and
// accepts, whatever MAC they match; a second call finds nothing left. The
// rate arguments are not used. Whitelisted form: one copy of each accept of
// the address alone.
int client_rules_remove(const std::string& address, const std::string& download_rate,
                        const std::string& upload_rate, const std::string& download_mark,
                        const std::string& upload_mark, int whitelisted);

// Whether the router holds every mark and accept of the client's normal
// form with this MAC and these marks, as far as this process knows of them;
// false when it does not know. The caller holds the firewall mutex.
bool client_rules_in_place(const std::string& address, const std::string& mac,
                           const std::string& download_mark, const std::string& upload_mark);

// Whether the router is known to hold none of the address's marks and
// accepts (a removal took them all); false when it is not known. The caller
// holds the firewall mutex.
bool client_rules_known_absent(const std::string& address);

// Lists every rule once and learns every client's copies from it (as a
// removal that lists does); the addresses that hold any of their own rules
// (marks or accepts), none when nothing could be listed. For start-up, to
// find what an earlier run left. The caller holds the firewall mutex.
std::vector<std::string> client_rules_learn_all();

// Police burst in kbit: the upload rate's leading number / 8 * 1.5, truncated
// (at most INT_MAX).
int client_police_burst(const std::string& upload_rate);

// What tests see of the per-client rule changes: every call of the
// operations here and of the throttle, before it runs.
struct ClientRulesCall {
    std::string operation;  // "add", "remove", "throttle", "release"
    std::string address;
    std::string download_rate;
    std::string upload_rate;
    std::string download_mark;
    std::string upload_mark;
    int whitelisted = 0;
    std::string mac;  // of an addition
};
using ClientRulesObserver = std::function<void(const ClientRulesCall&)>;
// An empty observer stops the reports.
void set_client_rules_observer(ClientRulesObserver observer);
void client_rules_report(const ClientRulesCall& call);
