// Hands a finished request to what waits for it: its own callback, or the
// access or accounting reply handler.
#include <string>

#include "core/log.h"
#include "radius/queue_internal.h"
#include "radius/radius.h"

namespace {

constexpr std::uint32_t kStatusStop = 2;

// Reply codes routed to the access handler, Disconnect-ACK and -NAK among them; a code not listed
// here and not Accounting-Response is an unknown reply.
bool answers_access(int code) {
    switch (code) {
        case RADIUS_ACCESS_ACCEPT:
        case RADIUS_ACCESS_REJECT:
        case RADIUS_ACCESS_CHALLENGE:
        case RADIUS_DISCONNECT_ACK:
        case RADIUS_DISCONNECT_NAK:
        case 47:
        case 48:
            return true;
        default:
            return false;
    }
}

// Reads the first instance of the attribute as a big-endian 32-bit value. It gives 0 when the
// attribute is absent or its length byte is not 6 (2 header bytes plus 4 value bytes). For
// example, bytes 00 00 01 2C give 300.
std::uint32_t number(const radius_packet& packet, int type) {
    const unsigned char* attribute = nullptr;
    if (radius_get_attr(packet, &attribute, type, 0, 0, 0) != 0 || attribute[1] != 6) return 0;
    return std::uint32_t(attribute[2]) << 24 | std::uint32_t(attribute[3]) << 16 |
           std::uint32_t(attribute[4]) << 8 | attribute[5];
}

std::string text(const radius_packet& packet, int type) {
    const unsigned char* attribute = nullptr;
    if (radius_get_attr(packet, &attribute, type, 0, 0, 0) != 0) return "";
    // attribute[1] counts the 2 header bytes, so the value is that length minus 2 bytes long.
    return std::string(reinterpret_cast<const char*>(attribute + 2), attribute[1] - 2u);
}

std::uint64_t counter(const radius_packet& packet, int octets, int gigawords) {
    // Gigawords form the high 32 bits: 1 gigaword and 5 octets give 4294967301.
    return std::uint64_t(number(packet, gigawords)) << 32 | number(packet, octets);
}

// A lost Stop loses the session's usage at the server: keep it in the log.
void report_given_up(const radius_packet& request) {
    if (radius_code(request) != RADIUS_ACCOUNTING_REQUEST ||
        number(request, RADIUS_ATTR_ACCT_STATUS_TYPE) != kStatusStop) {
        return;
    }
    log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0,
                "Accounting Stop got no answer: session %s, user %s, input %llu, output %llu "
                "octets, %u s",
                text(request, RADIUS_ATTR_ACCT_SESSION_ID).c_str(),
                text(request, RADIUS_ATTR_USER_NAME).c_str(),
                static_cast<unsigned long long>(counter(request, RADIUS_ATTR_ACCT_INPUT_OCTETS,
                                                        RADIUS_ATTR_ACCT_INPUT_GIGAWORDS)),
                static_cast<unsigned long long>(counter(request, RADIUS_ATTR_ACCT_OUTPUT_OCTETS,
                                                        RADIUS_ATTR_ACCT_OUTPUT_GIGAWORDS)),
                unsigned(number(request, RADIUS_ATTR_ACCT_SESSION_TIME)));
}

// Null when no handler takes it: a reply of an unknown code, or a request
// given up that is neither an access nor an accounting request.
const radius_reply_handler* handler_for(const radius_client& client, const radius_packet* reply,
                                        const radius_packet& request) {
    if (reply == nullptr) {
        switch (radius_code(request)) {
            case RADIUS_ACCESS_REQUEST:
                return &client.access_reply_handler;
            case RADIUS_ACCOUNTING_REQUEST:
                return &client.accounting_reply_handler;
            default:
                return nullptr;
        }
    }
    if (answers_access(radius_code(*reply))) return &client.access_reply_handler;
    if (radius_code(*reply) == RADIUS_ACCOUNTING_RESPONSE) return &client.accounting_reply_handler;
    return nullptr;
}

}  // namespace

// Returns -1 for a reply of an unknown code and 1 when the request's own callback took the reply.
// It returns 0 when no handler is found or the found one is empty, and otherwise the handler's
// result. A null reply means the request was given up.
int radius_deliver(radius_client* client, const radius_packet* reply,
                   radius_taken_request& request) {
    const radius_packet& sent = *request.packet;
    // Only an unanswered Accounting Stop is logged, and this happens before any handler runs.
    if (reply == nullptr) report_given_up(sent);
    const radius_reply_handler* handler = handler_for(*client, reply, sent);
    const bool unknown_reply = reply != nullptr && handler == nullptr;
    if (unknown_reply) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_RADIUS, __LINE__, 0,
                    "Received unknown radius packet %d!", radius_code(*reply));
    }
    // The request's own callback takes precedence: when it is set, the client-wide handlers are
    // not called at all, even for a reply of an unknown code.
    if (request.on_reply) {
        request.on_reply(reply, sent);
        return unknown_reply ? -1 : 1;
    }
    if (handler == nullptr) return unknown_reply ? -1 : 0;
    // An unset handler counts as handled with 0; the cookie stored with the request is passed
    // through unchanged.
    return *handler ? (*handler)(client, reply, sent, request.cookie) : 0;
}
