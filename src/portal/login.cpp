#include "portal/login.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "controller/sctrl_broadcast.h"
#include "core/arp_table.h"
#include "core/clock_seconds.h"
#include "core/daemon_state.h"
#include "core/env.h"
#include "core/log.h"
#include "core/network_constants.h"
#include "core/rate_text.h"
#include "core/str_utils.h"
#include "firewall/client_rules.h"
#include "firewall/firewall_mutex.h"
#include "portal/captive.h"
#include "portal/client_in_flight.h"
#include "portal/login_rates.h"
#include "portal/pending_replies.h"
#include "portal/portal_pages.h"
#include "portal/portal_text.h"
#include "radius/daemon_client.h"
#include "sessions/session_backup.h"
#include "sessions/session_end.h"
#include "sessions/session_login.h"
#include "sessions/session_radius.h"
#include "sessions/session_table.h"

namespace {

constexpr size_t CREDENTIAL_SIZE = 100;
constexpr size_t DST_SIZE = 160;
// A form value is read whole up to the body's bound, so that one longer
// than its field is told apart from an empty one.
constexpr size_t FORM_VALUE_READ = PORTAL_BODY_MAX;
// A new guest's first login is never held up; MACs and addresses with a
// recent login that was not accepted share two RADIUS checks a second over
// the whole LAN.
constexpr LoginRate REJECTED_RATE{2, 2};

struct Credentials {
    std::string user_name;
    std::string password;
    std::string dst;
};

// Logins waiting for RADIUS, by client address.
ClientsInFlight& logins_in_flight() {
    static ClientsInFlight logins;
    return logins;
}

in_addr_t network_address(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address.s_addr;
}

// Sends the Access-Request with the waiting entry registered before it
// leaves, so that an early reply finds it. Null after answering
// "Radius Error".
std::shared_ptr<PendingReply> send_access_request(PortalRequest& request, const Credentials& c,
                                                  const std::string& mac) {
    radius_client* client = radius_daemon_client();
    std::shared_ptr<PendingReply> entry = pending_reply_add();
    const std::optional<int> identifier =
        client == nullptr
            ? std::nullopt
            : radius_send_access_request(client, radius_daemon_nas(), c.user_name, c.password, mac,
                                         network_address(request.client_ip),
                                         [entry](const radius_packet* reply, const radius_packet&) {
                                             if (reply != nullptr) {
                                                 pending_reply_store(entry, *reply);
                                             } else {
                                                 pending_reply_give_up(entry);
                                             }
                                         });
    if (!identifier) {
        pending_reply_remove(entry);
        request.answer(short_text_response("Radius Error"));
        return nullptr;
    }
    pending_reply_set_id(entry, *identifier);
    return entry;
}

// The host (with its port, as a Host header has it) of a web address; ""
// for anything else.
std::string host_of(const std::string& url) {
    if (!is_web_url(url)) return "";
    const size_t start = url.find("://") + 3;
    const size_t end = url.find_first_of("/?#", start);
    return url.substr(start, std::min(end, url.size()) - start).substr(0, PORTAL_HOST_MAX);
}

// A guest's login, for the log: the name as typed (control characters
// shown as '?'), never the password.
void log_guest_login(const Credentials& c, const std::string& mac, const char* result) {
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0, "Guest login of '%.99s' from %s: %s",
                printable(c.user_name).c_str(), mac.c_str(), result);
}

// The dst a browser may be sent on to: a web address, else the router's own
// status page.
std::string forward_target(const std::string& dst) {
    return is_web_url(dst) ? dst : std::string("http://") + LAN_GATEWAY_ADDRESS + "/";
}

// Session-Timeout is unsigned; the session counts signed seconds.
int32_t granted_seconds(uint32_t session_timeout) {
    return session_timeout > INT32_MAX ? INT32_MAX : static_cast<int32_t>(session_timeout);
}

void grant(PortalRequest& request, const Credentials& c, const std::string& arp_mac,
           const std::string& mac, const PendingReply& reply) {
    const radius_accept_values& v = reply.values;
    const LoginRates rates = login_rates(v, current_speed_limit());
    if (rates.fell_back) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_PROGRESS, __LINE__, 0,
                    "USER %s HAS NO READABLE RATE IN '%.60s' (WISPR UP %u DOWN %u): DOWNLOAD %s "
                    "UPLOAD %s, speed_limit WHERE MISSING",
                    c.user_name.c_str(), v.rate_limit.c_str(), v.max_up, v.max_down,
                    rates.download.c_str(), rates.upload.c_str());
    }
    radius_client* client = radius_daemon_client();
    auto start = std::make_unique<radius_packet>();
    if (radius_default_pack(client, *start, RADIUS_ACCOUNTING_REQUEST) != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, 0, "radius_default_pack() failed");
        request.answer(short_text_response("Radius Error"));
        return;
    }
    const uint64_t quota = (uint64_t{v.quota_high} << 32) + v.quota_low;
    // Whatever the client's address held here ends first: a login never
    // takes over another session.
    const std::optional<SlotId> slot =
        session_login_replacing(c.user_name, request.client_ip, mac, rates.download, rates.upload,
                                granted_seconds(v.session_timeout), quota, request.os_name);
    if (!slot) {
        portal_answer_redirect(request, arp_mac, LOGIN_ERROR_UNEXPECTED);
        return;
    }
    Session session;
    session_update(*slot, [&](Session& filled) {
        filled.last_interim = clock_seconds();
        filled.interim_interval = v.interim_interval;
        session = filled;
    });
    if (radius_build_acct_start_login(client, *start, radius_daemon_nas(),
                                      session_radius_values(session), v.session_timeout)) {
        radius_send_request(client, *start, nullptr);
    }

    LoginGrant shown;
    shown.user_name = c.user_name;
    shown.download_rate = rates.download;
    shown.upload_rate = rates.upload;
    shown.remaining_time = session.remaining_time;
    shown.unlimited_time = session.unlimited_time == 1;
    shown.data_quota = quota;
    // The page leaves now; the browser follows it only once the connection
    // closes, after the client's rules are in place.
    request.answer(success_response(forward_target(c.dst), shown));
    request.flush();

    {
        // A session that already ended (another login took its slot) gets
        // no rules.
        std::lock_guard<std::mutex> lock(firewall_mutex());
        if (session_holds(slot, session.accounting_session_id)) {
            client_rules_add(session.address, session.mac, session.download_rate.value_or(""),
                             session.upload_rate.value_or(""), session.download_mark,
                             session.upload_mark, 0);
        }
    }
    session_backup_update();
    if (daemon_state().controller_active) sctrl_broadcast_login(session);
}

}  // namespace

LoginBackoff& portal_rejected_logins() {
    static LoginBackoff backoff(LoginRate{}, REJECTED_RATE);
    return backoff;
}

void portal_login(PortalRequest& request) {
    Credentials c;
    c.user_name = portal_param(request, "username", FORM_VALUE_READ);
    c.password = portal_param(request, "password", FORM_VALUE_READ);
    c.dst = portal_param(request, "dst", DST_SIZE);
    if (c.user_name.empty() || c.password.empty()) {
        portal_captive_answer(request, LOGIN_ERROR_EMPTY);
        return;
    }
    std::optional<std::string> arp_mac = arp_mac_of(request.client_ip);
    if (!arp_mac) return;
    // A failed attempt keeps the page the guest asked for first.
    const std::string link_orig = host_of(c.dst);
    if (c.user_name.size() >= CREDENTIAL_SIZE || c.password.size() >= CREDENTIAL_SIZE) {
        portal_answer_redirect(request, *arp_mac, LOGIN_ERROR_TOO_LONG, link_orig);
        return;
    }
    std::string mac = *arp_mac;
    to_upper(mac);
    replace_char(mac, ':', '-');
    InFlightClaim claim(logins_in_flight(), request.client_ip);
    if (!claim.held()) {
        portal_answer_redirect(request, *arp_mac, LOGIN_ERROR_UNEXPECTED, link_orig);
        return;
    }
    // Guessing from a new MAC at the same address gains nothing either.
    const LoginKeys keys{mac, request.client_ip};
    if (portal_rejected_logins().admit(keys, env().monotonic_ms()) != LoginTurn::check) {
        log_guest_login(c, *arp_mac, "not checked, too many failed logins");
        portal_answer_redirect(request, *arp_mac, LOGIN_ERROR_WAIT, link_orig);
        return;
    }

    std::shared_ptr<PendingReply> entry = send_access_request(request, c, mac);
    if (!entry) return;
    std::optional<PendingReply> reply = pending_reply_wait(entry, LOGIN_REPLY_LIMIT);
    pending_reply_remove(entry);
    if (!reply) {
        log_guest_login(c, *arp_mac, "no answer from the RADIUS server");
        request.answer(short_text_response("Radius Timeout"));
    } else if (!reply->accepted) {
        log_guest_login(c, *arp_mac, "rejected");
        portal_rejected_logins().failed(keys, env().monotonic_ms());
        portal_answer_redirect(request, *arp_mac, LOGIN_ERROR_REJECTED, link_orig);
    } else {
        log_guest_login(c, *arp_mac, "accepted");
        portal_rejected_logins().succeeded(keys);
        grant(request, c, *arp_mac, mac, *reply);
    }
}
