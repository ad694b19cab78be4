/*
 * Answers six JSON calls by exact URI through a route table; the dispatch passes the calls the
 * client's state allows, and a URI outside that set is left unanswered. Key checks read the
 * settings in force, or defaults when none are loaded. The advert and registration calls forward
 * to the cloud while holding a claim on the client's address, and the throttle changes a session's
 * rules under the firewall mutex.
 */
#include "portal/portal_api.h"

#include <cstdlib>
#include <mutex>
#include <random>

#include "core/arp_table.h"
#include "core/daemon_state.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "firewall/client_throttle.h"
#include "firewall/firewall_mutex.h"
#include "portal/client_in_flight.h"
#include "portal/cloud_client.h"
#include "portal/own_session.h"
#include "portal/portal_pages.h"
#include "sessions/session_table.h"

namespace {

// Answered verbatim by get_config, whatever the settings.
constexpr const char* CANNED_CONFIG =
    "{\n"
    "  \"Success\": true,\n"
    "  \"Response\": {\n"
    "    \"Id\": \"1\",\n"
    "    \"AccountId\": \"3f2b8c1e-9a47-4d6b-b0e5-71c9d2a8e4f3\",\n"
    "    \"ButtonConnect\": true,\n"
    "    \"AdvertOnLogin\": false,\n"
    "    \"ShowAdvert\": true,\n"
    "    \"PageUrl\": \"http://www.hotspot.example/\",\n"
    "    \"AdvertPeriodMinutes\": 1,\n"
    "    \"AdvertSeconds\": 20,\n"
    "    \"TypeAdvert\": 2,\n"
    "    \"AdvertUrlItems\": [\n"
    "      {\n"
    "        \"AdvertUrl\": \"http://ads.hotspot.example/advert1.mp4\"\n"
    "      },\n"
    "      {\n"
    "        \"AdvertUrl\": \"http://ads.hotspot.example/advert2.mp4\"\n"
    "      },\n"
    "      {\n"
    "        \"AdvertUrl\": \"http://ads.hotspot.example/advert3.mp4\"\n"
    "      }\n"
    "    ],\n"
    "    \"LocationId\": \"\"\n"
    "  }\n"
    "}\n";

constexpr const char* NOT_AUTHORIZED = "Not authorized";

// The header's value as the portal's 64-byte buffer holds it, compared in
// constant time. An empty key matches nothing.
bool has_key(const PortalRequest& request, const std::string& key) {
    const std::string* header = portal_header(request, "SECRET-KEY");
    if (header == nullptr || key.empty()) return false;
    // Only the first 63 characters count, so a key longer than 63 characters can never match.
    const std::string value = header->substr(0, 63);
    if (value.size() != key.size()) return false;
    // Every byte pair is combined before the result is read, so the time depends only on the key's
    // length, not on where a difference lies.
    unsigned char difference = 0;
    for (size_t i = 0; i < key.size(); i++) difference |= value[i] ^ key[i];
    return difference == 0;
}

std::shared_ptr<const Settings> settings() {
    // Built once and shared, it stands in whenever no current settings are loaded.
    static const auto defaults = std::make_shared<const Settings>();
    std::shared_ptr<const Settings> current = current_settings();
    return current ? current : defaults;
}

bool has_secret_key(const PortalRequest& request) {
    return has_key(request, settings()->api_secret_key);
}

// Calls to the cloud in flight, by client address.
ClientsInFlight& cloud_calls() {
    static ClientsInFlight calls;
    return calls;
}

// The client's MAC in the sessions' form: upper case, "-" separated.
std::string client_mac_dashed(const PortalRequest& request) {
    // An address missing from the ARP table gives an empty MAC.
    std::string mac = arp_mac_of(request.client_ip).value_or("");
    to_upper(mac);
    replace_char(mac, ':', '-');
    return mac;
}

void get_config(PortalRequest& request) { request.answer(json_response(CANNED_CONFIG)); }

void get_logged(PortalRequest& request) {
    std::string mac = client_mac_dashed(request);
    std::optional<Session> session = session_copy(portal_own_session(request));
    const bool logged = session.has_value();
    // A logged-in client reports the MAC its session was logged in with.
    if (logged) mac = session->mac;
    request.answer(
        json_response("{\n  \"Success\": true,\n  \"Response\": {\n        \"IsLogged\": " +
                      std::string(logged ? "true" : "false") + ",\n        \"Ip\": \"" +
                      request.client_ip + "\",\n        \"Mac\": \"" + mac + "\"\n  }\n}\n"));
}

void is_https(PortalRequest& request) {
    if (!has_secret_key(request)) {
        request.answer(json_text_response("{\"success\": false}"));
        return;
    }
    const std::string mac = arp_mac_of(request.client_ip).value_or("");
    // The reply is cut at 37 characters. The 18 characters before the MAC, 17 for a
    // colon-separated MAC, and the closing quote and brace fit exactly.
    request.answer(json_response(("{\"https\":1,\"mac\":\"" + mac + "\"}").substr(0, 37)));
}

void speed_limit(PortalRequest& request) {
    const std::string ip = portal_param(request, "ip", 20);
    // Parameters are read before the key is checked, and an unreadable limit parses to 0.
    const long limit = std::strtol(portal_param(request, "limit_speed", 10).c_str(), nullptr, 10);
    if (!has_key(request, settings()->api_operator_key)) {
        request.answer(json_text_response(NOT_AUTHORIZED));
        return;
    }
    // Only a client with rules here has shaping to change.
    std::optional<Session> session =
        session_copy(session_find_by_ip(ip.empty() ? request.client_ip : ip));
    if (!session || !session_active(*session)) {
        request.answer(json_response("{\"Success\":false}"));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(firewall_mutex());
        // Only 1 throttles; 0, any other number or an unreadable value releases the throttle.
        if (limit == 1) {
            client_rules_throttle(*session);
        } else {
            client_rules_release_throttle(*session);
        }
    }
    request.answer(json_response("{\"Success\":true}"));
}

void get_ad(PortalRequest& request) {
    const std::string mac = client_mac_dashed(request);
    std::string age = portal_param(request, "age", 10);
    std::string gender = portal_param(request, "gender", 10);
    if (!has_secret_key(request)) {
        request.answer(json_text_response(NOT_AUTHORIZED));
        return;
    }
    // The claim lives until the answer is written. A claim that is not held answers CLOUD_FAILURE
    // without calling the cloud.
    InFlightClaim claim(cloud_calls(), request.client_ip);
    if (!claim.held()) {
        request.answer(json_response(CLOUD_FAILURE));
        return;
    }
    const auto s = settings();
    // An empty age or gender goes to the cloud as "0".
    request.answer(
        json_response(cloud_ad(s->api_key, daemon_state().nas_mac_id, mac, age.empty() ? "0" : age,
                               gender.empty() ? "0" : gender, s->api_show_connect, s->api_url)));
}

void new_user(PortalRequest& request) {
    CloudNewUser user;
    user.mac = portal_param(request, "mac", 18);
    const std::string user_name = portal_param(request, "username", 37);
    const std::string password = portal_param(request, "password", 37);
    user.first_name = portal_param(request, "firstName", 50);
    user.last_name = portal_param(request, "lastName", 50);
    user.email = portal_param(request, "email", 50);
    user.mobile = portal_param(request, "mobile", 50);
    user.contact_permission = portal_param(request, "contactPermission", 10);
    user.gender = portal_param(request, "gender", 10);
    user.birthday = portal_param(request, "birthday", 20);
    user.custom_field1 = portal_param(request, "customField1", 100);
    user.custom_field2 = portal_param(request, "customField2", 100);
    user.custom_field3 = portal_param(request, "customField3", 100);
    if (!has_secret_key(request)) {
        request.answer(json_text_response(NOT_AUTHORIZED));
        return;
    }
    InFlightClaim claim(cloud_calls(), request.client_ip);
    if (!claim.held()) {
        request.answer(json_response(CLOUD_FAILURE));
        return;
    }
    // Both must be given to be kept: with a user name but no password, both are replaced by random
    // UUID text.
    const bool given = !user_name.empty() && !password.empty();
    user.user_name = given ? user_name : random_uuid_text();
    user.password = given ? password : random_uuid_text();
    const auto s = settings();
    // The plan comes from the settings, never from the request.
    user.plan_id = s->api_net_plan;
    request.answer(json_response(cloud_user_new(s->api_key, user, s->api_url)));
}

// Ties a URI to the enum value the dispatch offers and to the function that answers it.
struct Route {
    const char* uri;
    PortalApi api;
    void (*answer)(PortalRequest&);
};

constexpr Route ROUTES[] = {
    {"/api_get_config", PortalApi::get_config, get_config},
    {"/api_get_logged", PortalApi::get_logged, get_logged},
    {"/api_is_https", PortalApi::is_https, is_https},
    {"/api_speed_limit", PortalApi::speed_limit, speed_limit},
    {"/api_get_ad", PortalApi::get_ad, get_ad},
    {"/api_new_user", PortalApi::new_user, new_user},
};

}  // namespace

bool portal_api_answer(PortalRequest& request, std::initializer_list<PortalApi> offered) {
    for (const Route& route : ROUTES) {
        // URIs are compared whole, so a trailing slash or a different case misses.
        if (request.uri != route.uri) continue;
        for (PortalApi api : offered) {
            if (api == route.api) {
                route.answer(request);
                return true;
            }
        }
        // The URI is known but not offered in this state. No other route is tried and nothing is
        // written.
        return false;
    }
    return false;
}

std::string random_uuid_text() {
    static const char hex[] = "0123456789abcdef";
    std::random_device random;  // the system's cryptographic source
    std::string text;
    for (int i = 0; i < 32; i++) {
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        // The text holds 32 random digits; with the dashes added before digits 8, 12, 16 and 20,
        // it is 36 characters long.
        text += hex[random() % 16];
    }
    return text;
}
