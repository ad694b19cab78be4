// Contents of the messages the hotspot sends. The attribute order of each
// message is fixed; the helpers below are the blocks several messages share.
#include "radius/messages.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace {

// NAS-Port-Type value sent in every NAS block and in the Access-Request.
constexpr std::uint32_t kPortTypeWireless = 19;
// Acct-Status-Type values of the four kinds of accounting message built here.
constexpr std::uint32_t kStatusStart = 1;
constexpr std::uint32_t kStatusStop = 2;
constexpr std::uint32_t kStatusInterim = 3;
constexpr std::uint32_t kStatusAccountingOn = 7;
// Vendor attribute number, under the MikroTik vendor id, that repeats the client address.
constexpr int kMikrotikClientAddress = 10;
// Six two-character pairs and five separators: "AA-BB-CC-DD-EE-FF" is 17 characters.
constexpr std::uint16_t kMacLength = 17;

// Starts a packet of the given code. On failure it logs and returns false, and every builder
// passes that false straight back without adding any attribute.
bool new_packet(radius_client* client, radius_packet& packet, int code) {
    if (radius_default_pack(client, packet, code) != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "radius_default_pack() failed");
        return false;
    }
    return true;
}

// Results of radius_add_attr are not checked: a value that does not fit is
// logged there and the message goes out without it.
void add_number(radius_client* client, radius_packet& packet, int type, std::uint32_t value) {
    // The value travels in the number argument with no data pointer and length 0, so zero is sent
    // like any other value.
    radius_add_attr(client, packet, type, 0, 0, value, nullptr, 0);
}

void add_text(radius_client* client, radius_packet& packet, int type, const std::string& text) {
    // Clamped so the 16-bit length cannot wrap: a 70000-byte text would otherwise be passed as
    // 4464 bytes.
    const std::uint16_t length = text.size() > 0xffff ? 0xffff : std::uint16_t(text.size());
    radius_add_attr(client, packet, type, 0, 0, 0, text.data(), length);
}

// MAC texts always take 17 bytes; a shorter text is padded with zero bytes.
void add_mac(radius_client* client, radius_packet& packet, int type, const std::string& mac) {
    char bytes[kMacLength] = {};
    // A longer text is cut at 17 bytes, so the value length never varies.
    std::memcpy(bytes, mac.data(), mac.size() < kMacLength ? mac.size() : kMacLength);
    radius_add_attr(client, packet, type, 0, 0, 0, bytes, kMacLength);
}

// The ARP table gives "aa:bb:..."; RADIUS takes "AA-BB-...".
std::string dashed_upper_mac(std::string mac) {
    // The cast to unsigned char keeps toupper defined for bytes above 127. Characters other than
    // letters and colons pass through unchanged.
    for (char& c : mac)
        c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return mac;
}

// The same MAC identifier goes into both Called-Station-Id and NAS-Identifier. The five attributes
// always follow this order.
void add_nas_block(radius_client* client, radius_packet& packet, const radius_nas& nas) {
    add_text(client, packet, RADIUS_ATTR_CALLED_STATION_ID, nas.mac_identifier);
    add_number(client, packet, RADIUS_ATTR_NAS_PORT_TYPE, kPortTypeWireless);
    add_text(client, packet, RADIUS_ATTR_NAS_PORT_ID, nas.bridge);
    add_number(client, packet, RADIUS_ATTR_NAS_IP_ADDRESS, ntohl(nas.address));
    add_text(client, packet, RADIUS_ATTR_NAS_IDENTIFIER, nas.mac_identifier);
}

// The client address is sent twice with the same value: as Framed-IP-Address and as the MikroTik
// vendor attribute.
void add_client_block(radius_client* client, radius_packet& packet, in_addr_t address) {
    add_number(client, packet, RADIUS_ATTR_FRAMED_IP_ADDRESS, ntohl(address));
    radius_add_attr(client, packet, RADIUS_ATTR_VENDOR_SPECIFIC, RADIUS_VENDOR_MIKROTIK,
                    kMikrotikClientAddress, ntohl(address), nullptr, 0);
}

// Splits a 64-bit counter: 5368709120 bytes (5 GiB) give high 1 and low 1073741824.
std::uint32_t low(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
std::uint32_t high(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }

// Input is what the client sent (its upload), output what it received.
void add_counters(radius_client* client, radius_packet& packet,
                  const radius_session_values& session) {
    // Both octet counts are added before both gigaword counts.
    add_number(client, packet, RADIUS_ATTR_ACCT_INPUT_OCTETS, low(session.upload));
    add_number(client, packet, RADIUS_ATTR_ACCT_OUTPUT_OCTETS, low(session.download));
    add_number(client, packet, RADIUS_ATTR_ACCT_INPUT_GIGAWORDS, high(session.upload));
    add_number(client, packet, RADIUS_ATTR_ACCT_OUTPUT_GIGAWORDS, high(session.download));
}

// Adds the counters first, then Acct-Session-Time from the session's time used. Starts instead add
// the counters followed by a time the caller supplies.
void add_usage_block(radius_client* client, radius_packet& packet,
                     const radius_session_values& session) {
    add_counters(client, packet, session);
    add_number(client, packet, RADIUS_ATTR_ACCT_SESSION_TIME, session.time_used);
}

// Session id, user name, calling station: the head of every accounting
// message after its status (and cause).
void add_identity(radius_client* client, radius_packet& packet,
                  const radius_session_values& session, bool with_session_id) {
    // Stops that put the session id first pass false, so the id is not sent twice.
    if (with_session_id) add_text(client, packet, RADIUS_ATTR_ACCT_SESSION_ID, session.session_id);
    add_text(client, packet, RADIUS_ATTR_USER_NAME, session.user_name);
    add_mac(client, packet, RADIUS_ATTR_CALLING_STATION_ID, session.mac);
}

// session_time is the caller's value: the granted Session-Timeout at login, or the time already
// used for a roamed session.
bool build_start(radius_client* client, radius_packet& packet, const radius_nas& nas,
                 const radius_session_values& session, std::uint32_t session_time) {
    if (!new_packet(client, packet, RADIUS_ACCOUNTING_REQUEST)) return false;
    add_number(client, packet, RADIUS_ATTR_ACCT_STATUS_TYPE, kStatusStart);
    add_identity(client, packet, session, true);
    add_nas_block(client, packet, nas);
    // A Start carries the counters too; for a login they are whatever the session values hold at
    // that moment.
    add_client_block(client, packet, session.address);
    add_counters(client, packet, session);
    add_number(client, packet, RADIUS_ATTR_ACCT_SESSION_TIME, session_time);
    return true;
}

// Stops that begin with the status and the cause.
bool build_stop(radius_client* client, radius_packet& packet, const radius_nas& nas,
                const radius_session_values& session, int cause) {
    // Differs from build_stop_session_first only in where Acct-Session-Id sits in the attribute
    // order.
    if (!new_packet(client, packet, RADIUS_ACCOUNTING_REQUEST)) return false;
    add_number(client, packet, RADIUS_ATTR_ACCT_STATUS_TYPE, kStatusStop);
    add_number(client, packet, RADIUS_ATTR_ACCT_TERMINATE_CAUSE, std::uint32_t(cause));
    add_identity(client, packet, session, true);
    add_nas_block(client, packet, nas);
    add_client_block(client, packet, session.address);
    add_usage_block(client, packet, session);
    return true;
}

// Stops that begin with the session id.
bool build_stop_session_first(radius_client* client, radius_packet& packet, const radius_nas& nas,
                              const radius_session_values& session, int cause) {
    if (!new_packet(client, packet, RADIUS_ACCOUNTING_REQUEST)) return false;
    add_text(client, packet, RADIUS_ATTR_ACCT_SESSION_ID, session.session_id);
    add_number(client, packet, RADIUS_ATTR_ACCT_STATUS_TYPE, kStatusStop);
    add_number(client, packet, RADIUS_ATTR_ACCT_TERMINATE_CAUSE, std::uint32_t(cause));
    add_identity(client, packet, session, false);
    add_nas_block(client, packet, nas);
    add_client_block(client, packet, session.address);
    add_usage_block(client, packet, session);
    return true;
}

// Every Accounting-Request carries an Acct-Session-Id. An Accounting-On
// belongs to no session: its own random authenticator, taken before the
// accounting digest replaces it, makes a unique one.
std::string packet_session_id(const radius_packet& packet) {
    // 8 authenticator bytes become 16 hex digits plus the terminating NUL.
    char id[2 * 8 + 1];
    const unsigned char* random = radius_authenticator(packet);
    // Each snprintf writes two digits and a NUL into 3 bytes, and the next step overwrites that
    // NUL. The last step ends the string at id[16], so bytes 0A 1B ... give "0A1B...".
    for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", random[i]);
    return id;
}

bool build_accounting_on(radius_client* client, radius_packet& packet,
                         const std::string& identifier, in_addr_t address) {
    if (!new_packet(client, packet, RADIUS_ACCOUNTING_REQUEST)) return false;
    add_number(client, packet, RADIUS_ATTR_ACCT_STATUS_TYPE, kStatusAccountingOn);
    // Read right after new_packet, so the id comes from the packet's own starting authenticator.
    add_text(client, packet, RADIUS_ATTR_ACCT_SESSION_ID, packet_session_id(packet));
    add_text(client, packet, RADIUS_ATTR_NAS_IDENTIFIER, identifier);
    add_number(client, packet, RADIUS_ATTR_ACCT_DELAY_TIME, 0);
    add_number(client, packet, RADIUS_ATTR_NAS_IP_ADDRESS, ntohl(address));
    return true;
}

template <typename Build>
bool build_and_send(radius_client* client, Build build) {
    // Builds the packet on the heap, lets the builder fill it and sends it with no cookie. It
    // returns false when either step fails; a failed build is never sent.
    auto packet = std::make_unique<radius_packet>();
    if (!build(*packet)) return false;
    return radius_send_request(client, *packet, nullptr) == 0;
}

}  // namespace

bool radius_build_access_request(radius_client* client, radius_packet& packet,
                                 const radius_nas& nas, const std::string& user_name,
                                 const std::string& password, const std::string& client_mac,
                                 in_addr_t client_address) {
    // Attribute order: the Message-Authenticator placeholder, then user name, password, NAS
    // identifier and address, and port type. The calling and called station follow, then the port
    // id, and the client block comes last.
    if (!new_packet(client, packet, RADIUS_ACCESS_REQUEST)) return false;
    // First, where servers that guard against forged replies look for it;
    // its value is computed when the packet is queued.
    radius_add_attr(client, packet, RADIUS_ATTR_MESSAGE_AUTHENTICATOR, 0, 0, 0, nullptr,
                    RADIUS_AUTHENTICATOR_SIZE);
    add_text(client, packet, RADIUS_ATTR_USER_NAME, user_name);
    add_text(client, packet, RADIUS_ATTR_USER_PASSWORD, password);
    add_text(client, packet, RADIUS_ATTR_NAS_IDENTIFIER, nas.mac_identifier);
    add_number(client, packet, RADIUS_ATTR_NAS_IP_ADDRESS, ntohl(nas.address));
    add_number(client, packet, RADIUS_ATTR_NAS_PORT_TYPE, kPortTypeWireless);
    // dashed_upper_mac also accepts the colon form; a text already in the dash form only has its
    // letters raised.
    add_mac(client, packet, RADIUS_ATTR_CALLING_STATION_ID, dashed_upper_mac(client_mac));
    add_text(client, packet, RADIUS_ATTR_CALLED_STATION_ID, nas.mac_identifier);
    add_text(client, packet, RADIUS_ATTR_NAS_PORT_ID, nas.bridge);
    add_client_block(client, packet, client_address);
    return true;
}

bool radius_build_acct_start_login(radius_client* client, radius_packet& packet,
                                   const radius_nas& nas, const radius_session_values& session,
                                   std::uint32_t session_timeout) {
    // The granted timeout, not the time used, goes into Acct-Session-Time.
    return build_start(client, packet, nas, session, session_timeout);
}

bool radius_build_acct_start_roamed(radius_client* client, radius_packet& packet,
                                    const radius_nas& nas, const radius_session_values& session) {
    // A roamed session reports the time it already used, and its counters carry the usage so far.
    return build_start(client, packet, nas, session, session.time_used);
}

bool radius_build_acct_interim(radius_client* client, radius_packet& packet, const radius_nas& nas,
                               const radius_session_values& session) {
    // An Interim-Update has the head of a Start and the usage block of a Stop: it reports time
    // used rather than a value from the caller.
    if (!new_packet(client, packet, RADIUS_ACCOUNTING_REQUEST)) return false;
    add_number(client, packet, RADIUS_ATTR_ACCT_STATUS_TYPE, kStatusInterim);
    add_identity(client, packet, session, true);
    add_nas_block(client, packet, nas);
    add_client_block(client, packet, session.address);
    add_usage_block(client, packet, session);
    return true;
}

bool radius_build_acct_stop_supervision(radius_client* client, radius_packet& packet,
                                        const radius_nas& nas, const radius_session_values& session,
                                        int cause) {
    // The only Stop whose cause comes from the caller.
    return build_stop(client, packet, nas, session, cause);
}

bool radius_build_acct_stop_logout(radius_client* client, radius_packet& packet,
                                   const radius_nas& nas, const radius_session_values& session) {
    return build_stop(client, packet, nas, session, RADIUS_CAUSE_USER_REQUEST);
}

bool radius_build_acct_stop_disconnect(radius_client* client, radius_packet& packet,
                                       const radius_nas& nas,
                                       const radius_session_values& session) {
    // Same cause as the teardown Stop below, which keeps the status first instead.
    return build_stop_session_first(client, packet, nas, session, RADIUS_CAUSE_ADMIN_RESET);
}

bool radius_build_acct_stop_roamed_away(radius_client* client, radius_packet& packet,
                                        const radius_nas& nas,
                                        const radius_session_values& session) {
    return build_stop_session_first(client, packet, nas, session, RADIUS_CAUSE_ROAMED_AWAY);
}

bool radius_build_acct_stop_teardown(radius_client* client, radius_packet& packet,
                                     const radius_nas& nas, const radius_session_values& session) {
    // Admin-Reset in status-first order, built like the Stop at logout but with its own cause.
    return build_stop(client, packet, nas, session, RADIUS_CAUSE_ADMIN_RESET);
}

bool radius_build_acct_stop_earlier_run(radius_client* client, radius_packet& packet,
                                        const radius_nas& nas,
                                        const radius_session_values& session) {
    // NAS-Reboot cause in status-first order.
    return build_stop(client, packet, nas, session, RADIUS_CAUSE_NAS_REBOOT);
}

bool radius_build_acct_stop_address_lost(radius_client* client, radius_packet& packet,
                                         const radius_nas& nas,
                                         const radius_session_values& session) {
    // Lost-Carrier cause with the same attribute order as the logout Stop.
    return build_stop(client, packet, nas, session, RADIUS_CAUSE_LOST_CARRIER);
}

bool radius_build_accounting_on(radius_client* client, radius_packet& packet,
                                const radius_nas& nas) {
    // Accounting-On carries the router's MAC identifier and NAS address.
    return build_accounting_on(client, packet, nas.mac_identifier, nas.address);
}

bool radius_build_server_probe(radius_client* client, radius_packet& packet) {
    return build_accounting_on(client, packet, "TEST", 0);
}

std::optional<int> radius_send_access_request(radius_client* client, const radius_nas& nas,
                                              const std::string& user_name,
                                              const std::string& password,
                                              const std::string& client_mac,
                                              in_addr_t client_address,
                                              radius_reply_callback on_reply) {
    // Built on the heap like build_and_send, but here the reply callback travels with the request
    // and the identifier is returned.
    auto packet = std::make_unique<radius_packet>();
    if (!radius_build_access_request(client, *packet, nas, user_name, password, client_mac,
                                     client_address)) {
        return std::nullopt;
    }
    // on_reply is handed over with the request itself, so it is in place before the packet leaves.
    if (radius_send_request(client, *packet, nullptr, std::move(on_reply)) != 0)
        return std::nullopt;
    // Read after sending, so it is the identifier the request was queued under.
    return radius_identifier(*packet);
}

bool radius_send_acct_start_login(radius_client* client, const radius_nas& nas,
                                  const radius_session_values& session,
                                  std::uint32_t session_timeout) {
    // Capturing by reference is sound because build_and_send calls the builder before it returns.
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_start_login(client, packet, nas, session, session_timeout);
    });
}

bool radius_send_acct_start_roamed(radius_client* client, const radius_nas& nas,
                                   const radius_session_values& session) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_start_roamed(client, packet, nas, session);
    });
}

bool radius_send_acct_interim(radius_client* client, const radius_nas& nas,
                              const radius_session_values& session) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_interim(client, packet, nas, session);
    });
}

bool radius_send_acct_stop_supervision(radius_client* client, const radius_nas& nas,
                                       const radius_session_values& session, int cause) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_stop_supervision(client, packet, nas, session, cause);
    });
}

bool radius_send_acct_stop_logout(radius_client* client, const radius_nas& nas,
                                  const radius_session_values& session) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_stop_logout(client, packet, nas, session);
    });
}

bool radius_send_acct_stop_disconnect(radius_client* client, const radius_nas& nas,
                                      const radius_session_values& session) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_stop_disconnect(client, packet, nas, session);
    });
}

bool radius_send_acct_stop_roamed_away(radius_client* client, const radius_nas& nas,
                                       const radius_session_values& session) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_stop_roamed_away(client, packet, nas, session);
    });
}

bool radius_send_acct_stop_teardown(radius_client* client, const radius_nas& nas,
                                    const radius_session_values& session) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_acct_stop_teardown(client, packet, nas, session);
    });
}

bool radius_send_accounting_on(radius_client* client, const radius_nas& nas) {
    return build_and_send(client, [&](radius_packet& packet) {
        return radius_build_accounting_on(client, packet, nas);
    });
}

bool radius_send_server_probe(radius_client* client) {
    // The server probe goes through the same request path as any accounting message, with no
    // cookie.
    return build_and_send(
        client, [&](radius_packet& packet) { return radius_build_server_probe(client, packet); });
}
