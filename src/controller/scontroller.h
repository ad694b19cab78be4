// Multi-AP controller: start-up entry points.
#pragma once

#include <functional>
#include <string>

#include "controller/sctrl_benchmark.h"
#include "controller/sctrl_group_key.h"

// Transport initialisation before the configuration is used: CPU count,
// udplink, the group key, the group operations. 0 on success, 1 when
// udplink cannot start.
int sctrl_init(const std::string& key_path = SCTRL_GROUP_KEY_PATH);

// Sets the controller up: time, benchmark, addresses, the address
// byte-order test, then the scanner, server and uplink threads as the
// configuration and the group key allow. enabled receives whether this
// access point takes part in a group. Returns the benchmark points. Without
// a public address it returns early and the maintenance thread calls it
// again; the threads start only once per process.
double scontroller_setup(int& enabled, long bench_steps = SCTRL_BENCH_STEPS);

// How the set-up starts a thread (by name: "scanner", "server", "uplink").
// The default runs it detached; tests record instead.
using SctrlThreadStarter = std::function<void(const std::string& name, std::function<void()>)>;
void sctrl_set_thread_starter(SctrlThreadStarter starter);
