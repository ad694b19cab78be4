// The administrator's way in and out: the two cached pages, "/login_admin",
// "/admin_first_login", "/admin_token" and "/logout".
#pragma once

#include "portal/login_backoff.h"
#include "portal/portal_request.h"

// What "/login_admin" posted; empty for any other request.
struct AdminCredentials {
    std::string user;
    std::string password;
    // Needed only while the router has no administrator.
    std::string setup_code;
};

// Page access for a request no endpoint took, with the credentials a login
// posted. False when the web server should serve the file itself (the login
// page's images).
bool admin_page_access(PortalRequest& request, const AdminCredentials& credentials = {});

// POST "/login_admin": reads the form and goes on with page access.
void admin_login(PortalRequest& request);

// GET "/admin_first_login", without token: whether the router still waits
// for its first administrator (and so for the setup code).
void admin_first_login(PortalRequest& request);

// GET "/admin_token": the token, for the admin page's script, which cannot
// read the cookie; only with the cookie.
void admin_session_token(PortalRequest& request);

// GET "/logout": with the token in its query, the token ends.
void admin_logout(PortalRequest& request);

// Failed admin logins, by client address.
LoginBackoff& admin_failed_logins();
