// The daemon's one RADIUS client: created at start-up, never freed, shared
// by every thread that sends (login, accounting, teardown, roaming) and by
// the receive thread.
#pragma once

#include <cstdint>
#include <string>

#include "radius/messages.h"
#include "radius/radius.h"

// Null until radius_daemon_create succeeded.
radius_client* radius_daemon_client();

// Binds 0.0.0.0 port 3799, where Disconnect-Requests arrive (tests bind a
// loopback address and port 0); only the configured servers may send them.
// 0 or -1.
int radius_daemon_create(in_addr_t address = INADDR_ANY, std::uint16_t port = 3799);

// Servers as configured: dotted texts (the secondary empty when not set; a
// text that is no address counts as 0.0.0.0), ports 0 for the defaults.
void radius_daemon_set_servers(const std::string& server, const std::string& server2, int auth_port,
                               int acct_port, const std::string& secret);

// A dotted IPv4 text in network byte order, 0 when it is none.
in_addr_t radius_server_address_of(const std::string& text);

// The router's values every NAS block carries, as start-up found them.
radius_nas radius_daemon_nas();
