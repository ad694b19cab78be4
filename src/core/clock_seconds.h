// Seconds of the monotonic clock (Env::monotonic_ms), which no time setting
// steps: session times, idle times and interim timing are measured on it.
// clock_seconds is refreshed by the maintenance thread every tick and read
// for interim accounting.
#pragma once

#include <cstdint>

void clock_seconds_refresh();
uint32_t clock_seconds();
// The monotonic clock now, in whole seconds.
int64_t monotonic_seconds();
