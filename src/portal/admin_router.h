// The router-wide endpoints: WAN connection, whitelists, the captive portal
// on and off, the password and the restart.
#pragma once

#include "portal/portal_request.h"

void admin_set_network(PortalRequest& request);
void admin_set_whitelist(PortalRequest& request);
void admin_set_device_whitelist(PortalRequest& request);
void admin_start_hotspot(PortalRequest& request);
void admin_stop_hotspot(PortalRequest& request);
void admin_reboot(PortalRequest& request);
void admin_set_password(PortalRequest& request);
