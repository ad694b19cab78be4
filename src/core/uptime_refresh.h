// The uptime text the admin page shows, rebuilt from the router's uptime
// file (by the maintenance thread, start-up and the admin login).
#pragma once

#include <string>

#include "core/paths.h"

// Reads the uptime file and replaces uptime_text() (daemon_state.h); an
// unreadable file changes nothing.
void refresh_uptime(const std::string& uptime_path = UPTIME_PATH);
