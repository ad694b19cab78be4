// The one-second maintenance thread and the clock seconds it keeps.
#pragma once

#include <cstdint>

// Thread body; runs until the process ends.
void maintenance_thread();
// Rebuilds the uptime text shown by the admin API.
void refresh_uptime();
// Seconds of the real-time clock, refreshed every tick.
void clock_seconds_refresh();
uint32_t clock_seconds();
