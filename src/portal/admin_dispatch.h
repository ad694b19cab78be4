// Requests for the router's administration (Host 10.200.1.1 or
// 10.200.0.1:8089).
#pragma once

#include "portal/portal_request.h"

// The administration interface is not served yet: every request gets the
// not-found page.
void admin_dispatch(PortalRequest& request);
