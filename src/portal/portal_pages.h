// The portal's complete responses (head and body), as texts. Every value
// taken from a request or a session is escaped for the place it lands in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sessions/session.h"

std::string not_found_response();

// Answers a whitelisted device whose rules are in place: the page closes
// the captive browser window.
std::string close_window_response();

// Answers a client that reached the portal over IPv6 and has no IPv4
// address: the login needs one.
std::string ipv4_needed_response();

// "Radius Error", "Radius Timeout": short texts with their exact length.
std::string short_text_response(std::string_view text);

// The captive redirect to the login page, carrying the client's identity.
struct RedirectValues {
    std::string login_url;       // the login page URL in effect, as configured
    std::string identity;        // NAS MAC identifier
    std::string interface_name;  // LAN bridge
    std::string mac;             // as the ARP table prints it
    std::string ip;
    std::string link_orig;  // the request's Host value
    std::string error;
    std::string login_host;  // host of link-login-only
    std::string scheme;      // "http"/"https" for the scheme form; empty: plain form
};
std::string redirect_response(const RedirectValues& values);

// The login page's URL with the client's values as the redirect's query, as
// its Location carries it.
std::string login_location(const RedirectValues& values);

// After a logout: says so, with a link to the login page as the redirect
// would have sent the client there.
std::string logged_out_response(const RedirectValues& values);

// Sends the browser to the same address again on a new connection.
std::string retry_response(std::string_view url);

// A logged-in client's own values, with the logout button.
std::string status_response(const Session& session);

// After a login: refreshes to dst and shows what was granted.
struct LoginGrant {
    std::string user_name;
    std::string download_rate;
    std::string upload_rate;
    int32_t remaining_time = 0;
    bool unlimited_time = false;
    uint64_t data_quota = 0;  // bytes; 0: none
};
std::string success_response(std::string_view dst, const LoginGrant& grant);

// JSON bodies: without length ("Not authorized" and the like) and with it.
std::string json_text_response(std::string_view body);
std::string json_response(std::string_view body);

// Remaining seconds as days.hours:minutes:seconds, "%d.%02d:%02d:%02d".
std::string session_time_text(int32_t seconds);
