/*
 * Scores CPU speed by timing threads that count through a fixed number of steps. sctrl_bench
 * splits the steps over the workers and averages two series; each series averages five timed runs.
 * sctrl_cpu_count sets the worker count from the first line of /proc/interrupts.
 */
#include "controller/sctrl_benchmark.h"

#include <sys/time.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/env.h"

namespace {

constexpr int RUNS_PER_SERIES = 5;
constexpr int SERIES = 2;
constexpr double SCORE_SCALE = 100.0;
// (30 x 20,000,000) / 1,000,000,000: a run's score times its seconds.
constexpr double SCORE_SECONDS = 30.0 * SCTRL_BENCH_STEPS / 1e9;

// Each worker stores its counter into its own slot at every step; relaxed
// atomic stores keep the compiler from folding the loop away.
struct alignas(64) CounterSlot {
    // alignas(64) gives each slot its own 64-byte block, so workers do not store into one shared
    // block.
    std::atomic<long> value{0};
};

double timed_run(int workers, long steps_each, double step_share,
                 const std::function<double()>& clock) {
    std::vector<CounterSlot> slots(static_cast<size_t>(workers));
    const double start = clock();
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&slot = slots[static_cast<size_t>(i)], steps_each] {
            for (long step = 1; step <= steps_each; ++step) {
                slot.value.store(step, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    double elapsed = clock() - start;
    // A clock that shows no time passing (a coarse or test clock) is clamped to 1 µs, avoiding a
    // division by zero.
    if (elapsed <= 0.0) elapsed = 1e-6;
    // With the full step count, a share of 1 and 0.5 s elapsed, a run scores 0.6 / 0.5 = 1.2; five
    // such runs give a series score of 120.
    return SCORE_SECONDS * step_share / elapsed;
}

double series(int workers, long steps_each, double step_share,
              const std::function<double()>& clock) {
    double sum = 0.0;
    for (int run = 0; run < RUNS_PER_SERIES; ++run) {
        sum += timed_run(workers, steps_each, step_share, clock);
    }
    return SCORE_SCALE * sum / RUNS_PER_SERIES;
}

}  // namespace

double sctrl_wall_seconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now.tv_sec + now.tv_usec / 1000000.0;
}

double sctrl_bench(int cpu_count, long steps, const std::function<double()>& clock) {
    // A CPU count below 1 still runs one worker.
    const int workers = cpu_count < 1 ? 1 : cpu_count;
    // The remainder is dropped: 20,000,000 steps on 3 workers gives 6,666,666 each.
    const long steps_each = steps / workers;
    // 2,000,000 steps give a share of 0.1, so a run one tenth as long scores the same as a full
    // one.
    const double step_share = static_cast<double>(steps) / SCTRL_BENCH_STEPS;
    double total = 0.0;
    for (int i = 0; i < SERIES; ++i) total += series(workers, steps_each, step_share, clock);
    return total / SERIES;
}

int sctrl_cpu_count() {
    constexpr size_t FIRST_LINE_KEPT = 255;
    std::optional<std::string> output = env().read_output("cat /proc/interrupts");
    if (!output) return 1;
    // With no newline, find returns npos and the whole output counts as the first line; the line
    // is then cut to 255 characters.
    std::string line = output->substr(0, output->find('\n')).substr(0, FIRST_LINE_KEPT);
    int words = 0;
    bool in_word = false;
    for (char c : line) {
        const bool blank = c == ' ' || c == '\t';
        // A word starts where a non-blank follows a blank or the line start; only spaces and tabs
        // count as blanks.
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words > 0 ? words : 1;
}
