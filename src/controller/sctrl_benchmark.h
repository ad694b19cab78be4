// The benchmark that ranks the access points of a group: every CPU counts
// through its share of a fixed number of steps, timed; faster boxes score
// higher. Memory weighs in when the points are made (scontroller_setup).
#pragma once

#include <functional>

inline constexpr long SCTRL_BENCH_STEPS = 20000000;

// Wall-clock seconds (gettimeofday).
double sctrl_wall_seconds();

// Two series of five timed runs; each run's score is 0.6 / elapsed seconds
// for the full step count, and the result is the mean of the two series'
// scores times 100. Fewer steps (tests) scale the score to match, so it
// stays comparable; tests may time the runs with a clock of their own.
double sctrl_bench(int cpu_count, long steps = SCTRL_BENCH_STEPS,
                   const std::function<double()>& clock = sctrl_wall_seconds);

// Words on the first line of "cat /proc/interrupts" (one column per CPU);
// 1 when it cannot be read.
int sctrl_cpu_count();
