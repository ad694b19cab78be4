// Multi-AP controller: start-up entry points.
#pragma once

#include <functional>
#include <string>

#include "controller/sctrl_benchmark.h"
#include "controller/sctrl_group_key.h"

// Transport initialisation before the configuration is used: CPU count,
// udplink, the group key, the group operations. false (logged) when udplink
// cannot start.
bool sctrl_init(const std::string& key_path = SCTRL_GROUP_KEY_PATH);

// Sets the controller up: time, benchmark, addresses, the address
// byte-order test, then the scanner, server and uplink threads as the
// configuration and the group key allow, and notes in the controller state
// whether this access point takes part in a group. Returns the benchmark
// points. Without a public address it returns early and the maintenance
// thread calls it again; the threads start, the benchmark runs and the time
// is set (when the time service answers) only once per process.
double scontroller_setup(long bench_steps = SCTRL_BENCH_STEPS);

// The maintenance thread's retry of the set-up: runs it (logged between
// "Start scontroller_setup()" and "End scontroller_setup()") on a thread
// of its own, so that its probes and pauses never hold up the accounting
// pass; does nothing while the previous retry still runs.
void scontroller_setup_retry();

// How the set-up starts a thread (by name: "scanner", "server", "uplink",
// and "setup" for a retry). The default runs it detached; tests record
// instead. Setting it also forgets what earlier set-ups did once (tests).
using SctrlThreadStarter = std::function<void(const std::string& name, std::function<void()>)>;
void sctrl_set_thread_starter(SctrlThreadStarter starter);
