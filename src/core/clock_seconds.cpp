/*
 * Caches the monotonic clock's whole seconds in an atomic, so readers get the last refreshed value
 * without reading the clock.
 */
#include "core/clock_seconds.h"

#include <atomic>

#include "core/env.h"

namespace {
std::atomic<uint32_t> seconds{0};
}

void clock_seconds_refresh() { seconds = static_cast<uint32_t>(monotonic_seconds()); }

uint32_t clock_seconds() { return seconds; }

int64_t monotonic_seconds() { return env().monotonic_ms() / 1000; }
