// The WAN description for the admin page and the device information that
// the admin API and the maintenance thread show.
#pragma once

#include "core/settings.h"

// Fills wan_description() from network.wan.* in uci.
void wan_describe();

// Refreshes device_info(): public address, LAN DNS option, radio settings and
// the runtime copies of a few settings.
void device_info_refresh(const Settings& settings);
