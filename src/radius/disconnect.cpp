// Answers to server-initiated requests. Whether a session is logged in at
// the requested address is the session owner's to say (the logout hook).
#include <cstring>
#include <memory>

#include "core/log.h"
#include "radius/messages.h"

namespace {

// The Framed-IP-Address of the request, 0.0.0.0 when absent.
in_addr_t framed_address(const radius_packet& request) {
    const unsigned char* attribute = nullptr;
    if (radius_get_attr(request, &attribute, RADIUS_ATTR_FRAMED_IP_ADDRESS, 0, 0, 0) != 0 ||
        attribute[1] != 6) {
        return 0;
    }
    in_addr_t address;
    std::memcpy(&address, attribute + 2, sizeof address);
    return address;
}

}  // namespace

void radius_set_disconnect_logout(radius_client* client, radius_disconnect_logout logout) {
    client->disconnect_logout = std::move(logout);
}

int disconnect_request_handler(radius_client* client, const radius_packet& request,
                               const sockaddr_in& sender) {
    int code;
    if (radius_code(request) == RADIUS_DISCONNECT_REQUEST) {
        const in_addr_t address = framed_address(request);
        const bool logged_out =
            client->disconnect_logout && client->disconnect_logout(client, address);
        code = logged_out ? RADIUS_DISCONNECT_ACK : RADIUS_DISCONNECT_NAK;
    } else {
        // CoA is not supported: say so rather than leave the server retrying.
        code = RADIUS_COA_NAK;
    }
    auto answer = std::make_unique<radius_packet>();
    if (radius_default_pack(client, *answer, code) != 0) return -1;
    answer->bytes[1] = static_cast<unsigned char>(radius_identifier(request));
    radius_send_reply(client, *answer, sender, radius_authenticator(request));
    return 0;
}
