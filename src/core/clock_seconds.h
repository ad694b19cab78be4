// Seconds of the real-time clock, refreshed by the maintenance thread every
// tick and read for interim accounting and RADIUS timing.
#pragma once

#include <cstdint>

void clock_seconds_refresh();
uint32_t clock_seconds();
