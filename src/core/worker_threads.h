// The daemon's long-running threads, started during start-up and joined by
// the main thread, which has nothing else to do.
#pragma once

#include <functional>

void start_worker(std::function<void()> body);
// Joins every worker started so far (in practice: waits for ever).
void join_workers();
