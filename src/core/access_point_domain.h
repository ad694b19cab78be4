// The access point's own host name: dnsmasq resolves it to the gateway, and
// the portal's login links name it. Read at start-up, changed by the admin
// API; every access locks.
#pragma once

#include <string>

std::string access_point_domain();
void set_access_point_domain(const std::string& domain);
