// What the admin page's hotspot settings may hold, and which of their
// changes the running daemon cannot take over at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

// Why the settings cannot work, in words for the admin page; none when they
// can. A RADIUS server must be a dotted IPv4 address (the second one may be
// empty or "none"), the secret not empty, the login page a web address,
// the filtering DNS server an address while filtering is on, and the
// controller port empty or a port number.
std::optional<std::string> admin_settings_refusal(const Settings& settings);

// The names (as the admin page labels them) of the settings that changed
// and take effect only when the daemon next starts: the login page URL,
// the HTTPS redirect and DNS web filtering (the captive chains are built
// from them), the group role and the controller's address and port.
std::vector<std::string> admin_settings_needing_restart(const Settings& before,
                                                        const Settings& after);
