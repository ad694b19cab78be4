#include "core/clock_seconds.h"

#include <atomic>

#include "core/env.h"

namespace {
std::atomic<uint32_t> seconds{0};
}

void clock_seconds_refresh() { seconds = static_cast<uint32_t>(env().now()); }

uint32_t clock_seconds() { return seconds; }
