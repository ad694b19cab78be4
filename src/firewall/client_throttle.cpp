/*
 * Throttle and release each report the call, log the session's rate texts and ask the firewall
 * backend to change the client's rates. Throttle puts THROTTLE_RATE in both directions; release
 * restores the session's own download and upload texts. An absent rate becomes "".
 */
#include "firewall/client_throttle.h"

#include "core/log.h"
#include "firewall/client_rules.h"
#include "firewall/firewall_backend.h"

namespace {

void log_rates(const Session& s) {
    log_message(LOG_LEVEL_INFO, LOG_TAG_PROGRESS, 0, 0, "p1->down : %s, p1->up : %s",
                s.download_rate.value_or("").c_str(), s.upload_rate.value_or("").c_str());
}

// Fields go in ClientRules' declared order; absent rates become "".
ClientRules rules_of(const Session& s) {
    return ClientRules{
        s.address,       s.mac,        s.download_rate.value_or(""), s.upload_rate.value_or(""),
        s.download_mark, s.upload_mark};
}

// The trailing zero and empty text fill ClientRulesCall's last two fields.
ClientRulesCall report_of(const char* operation, const Session& s) {
    return ClientRulesCall{operation,
                           s.address,
                           s.download_rate.value_or(""),
                           s.upload_rate.value_or(""),
                           s.download_mark,
                           s.upload_mark,
                           0,
                           ""};
}

}  // namespace

void client_rules_throttle(const Session& session) {
    client_rules_report(report_of("throttle", session));
    log_rates(session);
    firewall_backend().change_client_rates(rules_of(session), THROTTLE_RATE, THROTTLE_RATE);
}

void client_rules_release_throttle(const Session& session) {
    client_rules_report(report_of("release", session));
    const ClientRules own = rules_of(session);
    firewall_backend().change_client_rates(own, own.download_rate, own.upload_rate);
    log_rates(session);
}
