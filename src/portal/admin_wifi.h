// The Wi-Fi forms of the admin page. After a change the radios restart
// (env().sleep_ms waits for them, so tests do not).
#pragma once

#include "portal/portal_request.h"

void admin_set_wifi(PortalRequest& request);
void admin_set_guest_wifi(PortalRequest& request);
