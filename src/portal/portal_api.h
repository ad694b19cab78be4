// The small JSON API the login pages call: login state, HTTPS check, the
// canned portal configuration, adverts and user registration through the
// cloud, and the operator's throttle of one client.
#pragma once

#include <initializer_list>
#include <string_view>

#include "portal/portal_request.h"

// The key the key-protected calls require in a "Secret-Key" header.
inline constexpr const char* PORTAL_API_SECRET_KEY = "7e3a9c41-52b8-4d06-9f1e-a8c2d3b47f60";

enum class PortalApi { get_config, get_logged, is_https, speed_limit, get_ad, new_user };

// Answers the request when its URI is one of the offered calls; false when
// it is none of them and nothing was written.
bool portal_api_answer(PortalRequest& request, std::initializer_list<PortalApi> offered);

// 36 random hex digits with "-" at 8, 13, 18 and 23.
std::string random_uuid_text();
