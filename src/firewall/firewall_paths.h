// Files the firewall subsystem edits besides the shared router paths.
#pragma once

#include "core/paths.h"

inline constexpr const char* DNSMASQ_TEMP_PATH = "/etc/temp.conf";
