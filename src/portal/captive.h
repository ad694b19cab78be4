// What a client that is not logged in gets: whitelisted devices are let
// through, everyone else is sent to the login page.
#pragma once

#include <string>

#include "portal/portal_request.h"

inline constexpr const char* LOGIN_ERROR_REJECTED =
    "Wrong username or password, or expired account, or quota";
inline constexpr const char* LOGIN_ERROR_UNEXPECTED = "Unexpected error";
// A login attempt within the wait that failed logins of its MAC earned.
inline constexpr const char* LOGIN_ERROR_WAIT =
    "Too many failed logins, please wait a moment and try again";

// The captive decision: no answer for a client outside the ARP table; the
// close-window page for a whitelisted device (its accepts moved to its
// current address); otherwise the login redirect without error.
void portal_captive_answer(PortalRequest& request);

// The login redirect page for the client with this MAC and error text.
void portal_answer_redirect(PortalRequest& request, const std::string& mac,
                            const std::string& error);
