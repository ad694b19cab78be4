// The hotspot settings form ("/set_autostart", the whole configuration file)
// and the LAN's DNS option ("/set_dns_ip").
#pragma once

#include "portal/portal_request.h"

void admin_set_autostart(PortalRequest& request);
void admin_set_dns(PortalRequest& request);
