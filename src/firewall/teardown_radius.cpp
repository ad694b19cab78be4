#include "firewall/teardown_radius.h"

#include <arpa/inet.h>

#include "core/daemon_state.h"
#include "radius/daemon_client.h"

radius_session_values teardown_session_values(const Session& session) {
    radius_session_values values;
    values.session_id = session.accounting_session_id.value_or("");
    values.user_name = session.user_name.value_or("");
    values.mac = session.mac;
    in_addr address{};
    if (inet_pton(AF_INET, session.address.c_str(), &address) == 1) {
        values.address = address.s_addr;
    }
    values.time_used = static_cast<uint32_t>(session.time_used);
    values.download = session.download_total;
    values.upload = session.upload_total;
    return values;
}

void teardown_accounting_stop(const Session& session) {
    radius_client* client = radius_daemon_client();
    if (client == nullptr) return;
    const DaemonState& state = daemon_state();
    radius_nas nas;
    nas.mac_identifier =
        state.nas_mac_id_radius.empty() ? state.nas_mac_id : state.nas_mac_id_radius;
    nas.address = state.nas_address.s_addr;
    nas.bridge = state.lan_bridge;
    radius_send_acct_stop_teardown(client, nas, teardown_session_values(session));
}
