// Requests for the router's administration (Host 10.200.1.1 or
// 10.200.0.1:8089): the GET endpoints behind the token check, the
// administrator's login and the uploads, and page access for the rest.
#pragma once

#include "portal/portal_request.h"

// False when the web server should serve the file itself.
bool admin_dispatch(PortalRequest& request);
