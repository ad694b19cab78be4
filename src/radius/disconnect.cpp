// Answers to server-initiated requests. Whether a session is logged in at
// the requested address is the session owner's to say (the logout hook).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/env.h"
#include "core/log.h"
#include "radius/messages.h"

namespace {

// A request stamped further than this from our clock may be a replay.
constexpr long long kTimestampWindowSeconds = 300;
constexpr std::uint32_t kErrorInvalidRequest = 404;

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

// Requests without an Event-Timestamp are taken as they come.
bool stale(const radius_packet& request) {
    const unsigned char* attribute = nullptr;
    if (radius_get_attr(request, &attribute, RADIUS_ATTR_EVENT_TIMESTAMP, 0, 0, 0) != 0) {
        return false;
    }
    if (attribute[1] != 6) return true;
    const long long stamp = std::uint32_t(attribute[2]) << 24 | std::uint32_t(attribute[3]) << 16 |
                            std::uint32_t(attribute[4]) << 8 | attribute[5];
    return std::llabs(stamp - static_cast<long long>(env().now())) > kTimestampWindowSeconds;
}

bool is_signed(const radius_packet& request) {
    const unsigned char* attribute = nullptr;
    return radius_get_attr(request, &attribute, RADIUS_ATTR_MESSAGE_AUTHENTICATOR, 0, 0, 0) == 0;
}

}  // namespace

void radius_set_disconnect_logout(radius_client* client, radius_disconnect_logout logout) {
    client->disconnect_logout = std::move(logout);
}

int disconnect_request_handler(radius_client* client, const radius_packet& request,
                               const sockaddr_in& sender) {
    int code;
    std::uint32_t error_cause = 0;
    if (radius_code(request) != RADIUS_DISCONNECT_REQUEST) {
        // CoA is not supported: say so rather than leave the server retrying.
        code = RADIUS_COA_NAK;
    } else if (stale(request)) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Disconnect-Request with a stale Event-Timestamp refused");
        code = RADIUS_DISCONNECT_NAK;
        error_cause = kErrorInvalidRequest;
    } else {
        const in_addr_t address = framed_address(request);
        const bool logged_out =
            client->disconnect_logout && client->disconnect_logout(client, address);
        code = logged_out ? RADIUS_DISCONNECT_ACK : RADIUS_DISCONNECT_NAK;
    }
    auto answer = std::make_unique<radius_packet>();
    if (radius_default_pack(client, *answer, code) != 0) return -1;
    answer->bytes[1] = static_cast<unsigned char>(radius_identifier(request));
    // A server that signs its requests gets signed answers.
    if (is_signed(request)) {
        radius_add_attr(client, *answer, RADIUS_ATTR_MESSAGE_AUTHENTICATOR, 0, 0, 0, nullptr,
                        RADIUS_AUTHENTICATOR_SIZE);
    }
    if (error_cause != 0) {
        radius_add_attr(client, *answer, RADIUS_ATTR_ERROR_CAUSE, 0, 0, error_cause, nullptr, 0);
    }
    radius_send_reply(client, *answer, sender, radius_authenticator(request));
    return 0;
}
