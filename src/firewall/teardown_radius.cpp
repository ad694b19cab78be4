/*
 * Sends an Accounting Stop with the session's RADIUS values. When the daemon has no client,
 * nothing is sent.
 */
#include "firewall/teardown_radius.h"

#include "radius/daemon_client.h"
#include "sessions/session_radius.h"

void teardown_accounting_stop(const Session& session) {
    radius_client* client = radius_daemon_client();
    if (client == nullptr) return;
    radius_send_acct_stop_teardown(client, radius_daemon_nas(), session_radius_values(session));
}
