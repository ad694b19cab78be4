// The small JSON API the login pages call: login state, HTTPS check, the
// canned portal configuration, adverts and user registration through the
// cloud, and the operator's throttle of one client.
#pragma once

#include <initializer_list>
#include <string_view>

#include "portal/portal_request.h"

// The key-protected calls require the setting api_secret_key in a
// "Secret-Key" header; the throttle ("/api_speed_limit") requires the
// operator's api_operator_key there instead: the login pages, and so every
// captive browser, carry the first one.
enum class PortalApi { get_config, get_logged, is_https, speed_limit, get_ad, new_user };

// Answers the request when its URI is one of the offered calls; false when
// it is none of them and nothing was written.
bool portal_api_answer(PortalRequest& request, std::initializer_list<PortalApi> offered);

// 36 random hex digits with "-" at 8, 13, 18 and 23.
std::string random_uuid_text();
