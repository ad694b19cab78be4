// What a client that is not logged in gets: whitelisted devices are let
// through, everyone else is sent to the login page.
#pragma once

#include <string>

#include "portal/portal_pages.h"
#include "portal/portal_request.h"

inline constexpr const char* LOGIN_ERROR_REJECTED =
    "Wrong username or password, or expired account, or quota";
inline constexpr const char* LOGIN_ERROR_UNEXPECTED = "Unexpected error";
inline constexpr const char* LOGIN_ERROR_EMPTY = "Please enter your user name and password";
inline constexpr const char* LOGIN_ERROR_TOO_LONG =
    "User name and password can have at most 99 characters each";
// A login attempt within the wait that failed logins of its MAC earned.
inline constexpr const char* LOGIN_ERROR_WAIT =
    "Too many failed logins, please wait a moment and try again";

// The captive decision: no answer for a client outside the ARP table; the
// close-window page for a whitelisted device (its accepts moved to its
// current address); otherwise the login redirect with the error text (none
// for a plain captive request).
void portal_captive_answer(PortalRequest& request, const std::string& error = "");

// The redirect's values for the client with this MAC and error text;
// link-orig as portal_answer_redirect takes it.
RedirectValues portal_redirect_values(const PortalRequest& request, const std::string& mac,
                                      const std::string& error, const std::string& link_orig = "");

// The login redirect page for the client with this MAC and error text.
// link-orig is the request's Host unless the caller names the host the
// client first asked for (a login form's dst carries it).
void portal_answer_redirect(PortalRequest& request, const std::string& mac,
                            const std::string& error, const std::string& link_orig = "");
