// The administrator's way in and out: the two cached pages, "/login_admin"
// and "/logout".
#pragma once

#include "portal/portal_request.h"

// Page access for a request no endpoint took, with the credentials a login
// posted (else empty). False when the web server should serve the file
// itself (the login page's images).
bool admin_page_access(PortalRequest& request, const std::string& user = "",
                       const std::string& password = "");

// POST "/login_admin": reads the form and goes on with page access.
void admin_login(PortalRequest& request);

// GET "/logout": a new token ends every admin session.
void admin_logout(PortalRequest& request);
