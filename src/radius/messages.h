// The hotspot's RADIUS messages, numbered as the rest of the daemon names
// them (1 Access-Request ... 12 Stop of an earlier run's session). Each
// build_ function fills a packet with its attributes in their fixed order
// and returns true, or false after logging "radius_default_pack() failed";
// each send_ function builds and sends with cookie 0 and returns false when
// the packet could not be built or sent. Packets are sent from any thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "radius/radius.h"

// The router's values carried by every NAS block.
struct radius_nas {
    std::string mac_identifier;  // bridge MAC, "AA-BB-CC-DD-EE-FF"
    in_addr_t address = 0;       // NAS address, network byte order
    std::string bridge;          // LAN bridge name, e.g. "br-lan"
};

// What an accounting message reports about one client.
struct radius_session_values {
    std::string session_id;
    std::string user_name;
    std::string mac;        // "-" form; always sent as 17 bytes
    in_addr_t address = 0;  // network byte order
    std::uint32_t time_used = 0;
    std::uint64_t download = 0;
    std::uint64_t upload = 0;
};

enum RadiusTerminateCause {
    RADIUS_CAUSE_USER_REQUEST = 1,
    RADIUS_CAUSE_LOST_CARRIER = 2,
    RADIUS_CAUSE_IDLE_TIMEOUT = 4,
    RADIUS_CAUSE_SESSION_TIMEOUT = 5,
    RADIUS_CAUSE_ADMIN_RESET = 6,
    RADIUS_CAUSE_NAS_REBOOT = 11,
    RADIUS_CAUSE_ROAMED_AWAY = 18,
};

// 1: login. client_mac in the "-" form. Its first attribute is a
// Message-Authenticator.
bool radius_build_access_request(radius_client* client, radius_packet& packet,
                                 const radius_nas& nas, const std::string& user_name,
                                 const std::string& password, const std::string& client_mac,
                                 in_addr_t client_address);
// 2: Start at login; Acct-Session-Time carries the granted Session-Timeout.
bool radius_build_acct_start_login(radius_client* client, radius_packet& packet,
                                   const radius_nas& nas, const radius_session_values& session,
                                   std::uint32_t session_timeout);
// 3: Start for a session taken over from another access point.
bool radius_build_acct_start_roamed(radius_client* client, radius_packet& packet,
                                    const radius_nas& nas, const radius_session_values& session);
// 4: Interim-Update.
bool radius_build_acct_interim(radius_client* client, radius_packet& packet, const radius_nas& nas,
                               const radius_session_values& session);
// 5: Stop by supervision, cause idle (4) or allowance used up (5).
bool radius_build_acct_stop_supervision(radius_client* client, radius_packet& packet,
                                        const radius_nas& nas, const radius_session_values& session,
                                        int cause);
// 6: Stop at logout.
bool radius_build_acct_stop_logout(radius_client* client, radius_packet& packet,
                                   const radius_nas& nas, const radius_session_values& session);
// 7: Stop at a Disconnect-Request.
bool radius_build_acct_stop_disconnect(radius_client* client, radius_packet& packet,
                                       const radius_nas& nas, const radius_session_values& session);
// 8: Stop when the session moves to another access point.
bool radius_build_acct_stop_roamed_away(radius_client* client, radius_packet& packet,
                                        const radius_nas& nas,
                                        const radius_session_values& session);
// 9: Stop when the captive chains are torn down.
bool radius_build_acct_stop_teardown(radius_client* client, radius_packet& packet,
                                     const radius_nas& nas, const radius_session_values& session);
// Stop when another device took the client's address (Lost-Carrier), as a
// logout's.
bool radius_build_acct_stop_address_lost(radius_client* client, radius_packet& packet,
                                         const radius_nas& nas,
                                         const radius_session_values& session);
// 10: Accounting-On, with an Acct-Session-Id of its own (as 11).
bool radius_build_accounting_on(radius_client* client, radius_packet& packet,
                                const radius_nas& nas);
// 11: server probe.
bool radius_build_server_probe(radius_client* client, radius_packet& packet);
// 12: Stop of a session that an earlier run of the daemon left behind and
// this start does not take over (NAS-Reboot).
bool radius_build_acct_stop_earlier_run(radius_client* client, radius_packet& packet,
                                        const radius_nas& nas,
                                        const radius_session_values& session);

// Send variants. The access request returns the identifier it was queued
// under, nullopt when it could not be built or its sending failed (see
// radius_send_request). A login registers what waits for the reply with
// on_reply (see radius_reply_callback): it is in place before the request
// leaves, so even an immediate Access-Accept finds it, e.g.
//   auto wait = std::make_shared<LoginWait>();
//   radius_send_access_request(client, nas, user, password, mac, address,
//       [wait](const radius_packet* reply, const radius_packet&) { wait->store(reply); });
// Capture shared state by value: the reply may come after the caller gave up.
std::optional<int> radius_send_access_request(radius_client* client, const radius_nas& nas,
                                              const std::string& user_name,
                                              const std::string& password,
                                              const std::string& client_mac,
                                              in_addr_t client_address,
                                              radius_reply_callback on_reply = nullptr);
bool radius_send_acct_start_login(radius_client* client, const radius_nas& nas,
                                  const radius_session_values& session,
                                  std::uint32_t session_timeout);
bool radius_send_acct_start_roamed(radius_client* client, const radius_nas& nas,
                                   const radius_session_values& session);
bool radius_send_acct_interim(radius_client* client, const radius_nas& nas,
                              const radius_session_values& session);
bool radius_send_acct_stop_supervision(radius_client* client, const radius_nas& nas,
                                       const radius_session_values& session, int cause);
bool radius_send_acct_stop_logout(radius_client* client, const radius_nas& nas,
                                  const radius_session_values& session);
bool radius_send_acct_stop_disconnect(radius_client* client, const radius_nas& nas,
                                      const radius_session_values& session);
bool radius_send_acct_stop_roamed_away(radius_client* client, const radius_nas& nas,
                                       const radius_session_values& session);
bool radius_send_acct_stop_teardown(radius_client* client, const radius_nas& nas,
                                    const radius_session_values& session);
bool radius_send_accounting_on(radius_client* client, const radius_nas& nas);
bool radius_send_server_probe(radius_client* client);

// Values an Access-Accept grants (first instance of each; absent gives 0 or
// an empty text).
struct radius_accept_values {
    std::uint32_t session_timeout = 0;   // 0xFFFFFFFF counts as absent
    std::string rate_limit;              // MikroTik rate-limit text
    std::uint32_t quota_high = 0;        // MikroTik total limit, gigawords
    std::uint32_t quota_low = 0;         // MikroTik total limit, octets
    std::uint32_t max_up = 0;            // WISPr maximum upload, bit/s
    std::uint32_t max_down = 0;          // WISPr maximum download, bit/s
    std::uint16_t interim_interval = 0;  // seconds; below 60 counts as 0
};
radius_accept_values radius_read_accept(const radius_packet& reply);

// Disconnect-Request handling. The session owner registers the logout: it
// ends the logged-in session at the address (Stop, rules, broadcast,
// release) and returns true, or returns false when none is logged in there.
// Without one every request is answered with a Disconnect-NAK.
using radius_disconnect_logout = std::function<bool(radius_client* client, in_addr_t address)>;
void radius_set_disconnect_logout(radius_client* client, radius_disconnect_logout logout);
// The request handler the daemon registers: answers a Disconnect-Request
// with ACK or NAK, a CoA-Request with CoA-NAK (no session is changed).
// 0 after answering, -1 when no answer could be built.
int disconnect_request_handler(radius_client* client, const radius_packet& request,
                               const sockaddr_in& sender);
