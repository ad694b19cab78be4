// The captive-portal API of RFC 8908: a phone that learned its URI (DHCP
// option 114) asks it whether it is captive and where to log in, instead of
// guessing from its connectivity probes. Served on the HTTPS port only, per
// client by its address, as every portal answer.
#pragma once

#include <optional>
#include <string>

#include "core/network_constants.h"
#include "portal/portal_request.h"

inline constexpr const char* CAPTIVE_API_PATH = "/captive-portal-api";
// The HTTPS listener; port 443 of the router reaches it.
inline constexpr int CAPTIVE_API_PORT = PORTAL_HTTPS_PORT;

struct CaptiveApi {
    std::string portal_name;
    std::string venue_info_url;  // empty: none
};

// The API in service, none while it is off. Thread-safe.
void captive_api_set(std::optional<CaptiveApi> api);
std::optional<CaptiveApi> captive_api_current();

// "https://<portal_name>/captive-portal-api"
std::string captive_api_uri(const std::string& portal_name);

// Answers a GET of the API on the HTTPS port while the API is in service:
// "captive" (false only for a client logged in here, or while the hotspot
// is off), "user-portal-url" (the router's own https page, which sends a
// captive client to the login page), "venue-info-url" when set, and for a
// logged-in client "seconds-remaining" and "bytes-remaining" (each only
// when its limit applies) and "can-extend-session" (false). False, with
// nothing written, for every other request.
bool captive_api_answer(PortalRequest& request);
