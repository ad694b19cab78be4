/*
 * Copies a session's accounting figures into the RADIUS message values, with absent id or user
 * name given as empty strings.
 */
#include "sessions/session_radius.h"

#include <arpa/inet.h>

radius_session_values session_radius_values(const Session& session) {
    radius_session_values values;
    values.session_id = session.accounting_session_id.value_or("");
    values.user_name = session.user_name.value_or("");
    values.mac = session.mac;
    in_addr address{};
    // Address text that is not IPv4 leaves the address field unset here. s_addr is stored in
    // network order.
    if (inet_pton(AF_INET, session.address.c_str(), &address) == 1) {
        values.address = address.s_addr;
    }
    values.time_used = static_cast<uint32_t>(session.time_used);
    values.download = session.download_total;
    values.upload = session.upload_total;
    return values;
}
