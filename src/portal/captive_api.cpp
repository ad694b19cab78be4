/*
 * Keeps the captive-portal API's settings in one mutex-guarded slot and builds its RFC 8908 JSON
 * answer. captive_api_set stores or clears the slot, and captive_api_current copies it out, so a
 * request works on one snapshot even while the settings change. captive_api_answer accepts only a
 * GET of the API path on the API port. It reads the slot and looks up the client's own session. It
 * then writes the whole HTTP response itself, with the body's Content-Length.
 */
#include "portal/captive_api.h"

#include <algorithm>
#include <mutex>

#include "core/daemon_state.h"
#include "portal/admin_text.h"
#include "portal/own_session.h"
#include "sessions/session_table.h"

namespace {

std::mutex api_mutex;
std::optional<CaptiveApi> api_in_service;

std::string json_text(const std::string& value) { return "\"" + json_escaped(value) + "\""; }

// The limits of a session logged in here, as RFC 8908 names them.
std::string session_members(const Session& s) {
    std::string members;
    // seconds-remaining is sent only under a time limit; a negative remaining_time shows as 0.
    if (s.unlimited_time == 0) {
        members += ",\"seconds-remaining\":" + std::to_string(std::max(s.remaining_time, 0));
    }
    if (s.no_quota == 0) {
        // E.g. with a quota of 1000 and 600 bytes down plus 500 up, used is 1100, so 0 is sent
        // rather than a negative or wrapped difference.
        const uint64_t used = s.download_total + s.upload_total;
        members +=
            ",\"bytes-remaining\":" + std::to_string(used < s.data_quota ? s.data_quota - used : 0);
    }
    return members + ",\"can-extend-session\":false";
}

}  // namespace

void captive_api_set(std::optional<CaptiveApi> api) {
    std::lock_guard<std::mutex> lock(api_mutex);
    api_in_service = std::move(api);
}

std::optional<CaptiveApi> captive_api_current() {
    std::lock_guard<std::mutex> lock(api_mutex);
    return api_in_service;
}

std::string captive_api_uri(const std::string& portal_name) {
    return "https://" + portal_name + CAPTIVE_API_PATH;
}

bool captive_api_answer(PortalRequest& request) {
    if (request.local_port != CAPTIVE_API_PORT || request.uri != CAPTIVE_API_PATH ||
        request.method != "GET") {
        return false;
    }
    const std::optional<CaptiveApi> api = captive_api_current();
    if (!api) return false;
    const std::optional<Session> session = session_copy(portal_own_session(request));
    // While the hotspot is off no client counts as captive, with or without a session.
    const bool captive = daemon_state().hotspot_enabled != 0 && !session;
    std::string body = std::string("{\"captive\":") + (captive ? "true" : "false") +
                       ",\"user-portal-url\":" + json_text("https://" + api->portal_name + "/");
    if (!api->venue_info_url.empty())
        body += ",\"venue-info-url\":" + json_text(api->venue_info_url);
    if (session) body += session_members(*session);
    body += "}";
    request.answer(
        "HTTP/1.0 200 OK\r\nContent-Type: application/captive+json\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    return true;
}
