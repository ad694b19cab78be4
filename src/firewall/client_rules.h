// One client's authorisation, counting and shaping, through the firewall
// backend (firewall_backend.h), which says what each change guarantees: the
// same few processes whatever the number of active clients, and no other
// client's rules touched. The caller holds the firewall mutex across each
// call.
#pragma once

#include <functional>
#include <string>

#include "firewall/firewall_backend.h"

// Normal form (whitelisted 0): marks, accepts and shaping on the client's
// device(s): the LAN bridge for a 10.200. address, else every wireless
// interface's guest device. What the client sends (its upload mark and the
// accepts of its source) matches its MAC as well as its address, so that
// another device with the address gets nothing; without a valid MAC those
// rules are left out. Whitelisted form (1): a whitelisted device's
// accepts, bound to its MAC as the normal form's are ("" for an address
// whitelisted alone, which passes both ways by its address), neither
// counted nor shaped; only for a dotted quad. false when the address is
// not a dotted quad and nothing was run.
bool client_rules_add(const std::string& address, const std::string& mac,
                      const std::string& download_rate, const std::string& upload_rate,
                      const std::string& download_mark, const std::string& upload_mark,
                      int whitelisted);

// Normal form: every filter of the address and the class of the download
// mark, then every copy of the client's marks (with these mark values) and
// accepts, whatever MAC they match; a second call finds nothing left. The
// rate arguments and the MAC are not used. Whitelisted form: one acceptance
// of the device taken back, the one bound to the MAC ("" for an address
// whitelisted alone). false as client_rules_add.
bool client_rules_remove(const std::string& address, const std::string& download_rate,
                         const std::string& upload_rate, const std::string& download_mark,
                         const std::string& upload_mark, int whitelisted,
                         const std::string& mac = "");

// Whether the router holds every mark and accept of the client's normal
// form with this MAC and these marks, as far as this process knows of them;
// false when it does not know. The caller holds the firewall mutex.
bool client_rules_in_place(const std::string& address, const std::string& mac,
                           const std::string& download_mark, const std::string& upload_mark);

// Whether the router is known to hold none of the address's marks and
// accepts (a removal took them all); false when it is not known. The caller
// holds the firewall mutex.
bool client_rules_known_absent(const std::string& address);

// Lists the router once and knows every client's rules from then on; what
// it holds of logged-in clients and whitelisted devices, nothing when
// nothing could be listed. For start-up, to find what an earlier run left.
// The caller holds the firewall mutex.
HeldClients client_rules_learn_all();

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
    std::string mac;  // of an addition, or of a device's removal
};
using ClientRulesObserver = std::function<void(const ClientRulesCall&)>;
// An empty observer stops the reports.
void set_client_rules_observer(ClientRulesObserver observer);
void client_rules_report(const ClientRulesCall& call);
