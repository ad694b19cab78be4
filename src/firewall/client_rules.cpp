/*
 * Turns one client's authorisation change into a call on the firewall backend. Add and remove
 * first report their arguments to the optional test observer, then reject an address that is not a
 * dotted quad, then choose the whitelisted device path or the normal client path from the
 * whitelisted flag. The observer is a function-local static shared by these calls and by every
 * other caller of client_rules_report.
 */
#include "firewall/client_rules.h"

#include "core/str_utils.h"
#include "firewall/firewall_backend.h"

namespace {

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

bool client_rules_add(const std::string& address, const std::string& mac,
                      const std::string& download_rate, const std::string& upload_rate,
                      const std::string& download_mark, const std::string& upload_mark,
                      int whitelisted) {
    // The report comes before the validity check, so the observer also sees a call whose address
    // is then rejected.
    client_rules_report(ClientRulesCall{"add", address, download_rate, upload_rate, download_mark,
                                        upload_mark, whitelisted, mac});
    if (!ipv4_valid(address)) return false;
    // Only exactly 1 takes the whitelisted path; 0 and any other value install the normal client
    // rules.
    if (whitelisted == 1) {
        firewall_backend().accept_device(address, mac);
    } else {
        firewall_backend().add_client(
            ClientRules{address, mac, download_rate, upload_rate, download_mark, upload_mark});
    }
    return true;
}

bool client_rules_remove(const std::string& address, const std::string& download_rate,
                         const std::string& upload_rate, const std::string& download_mark,
                         const std::string& upload_mark, int whitelisted, const std::string& mac) {
    // The MAC is reported only for a whitelisted removal; a normal removal reports it empty,
    // matching the empty MAC handed to remove_client.
    client_rules_report(ClientRulesCall{"remove", address, download_rate, upload_rate,
                                        download_mark, upload_mark, whitelisted,
                                        whitelisted == 1 ? mac : ""});
    if (!ipv4_valid(address)) return false;
    if (whitelisted == 1) {
        firewall_backend().refuse_device(address, mac);
    } else {
        firewall_backend().remove_client(
            ClientRules{address, "", download_rate, upload_rate, download_mark, upload_mark});
    }
    return true;
}

bool client_rules_in_place(const std::string& address, const std::string& mac,
                           const std::string& download_mark, const std::string& upload_mark) {
    if (!ipv4_valid(address)) return false;
    // The rates are passed empty; only the MAC and the marks take part in this check.
    return firewall_backend().client_in_place(
        ClientRules{address, mac, "", "", download_mark, upload_mark});
}

bool client_rules_known_absent(const std::string& address) {
    return firewall_backend().client_known_absent(address);
}

HeldClients client_rules_learn_all() { return firewall_backend().learn_clients(); }
