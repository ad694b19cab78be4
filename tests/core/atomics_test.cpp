// The controller keeps its clocks and points in 64-bit atomics. On 32-bit
// MIPS they are calls into the atomics library, which core_env brings to
// every program of the daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

namespace {

std::atomic<std::time_t> clock_value{0};
std::atomic<double> points{0.0};

TEST(Atomics, SixtyFourBitValuesKeepEveryBit) {
    const std::time_t past_2038 = std::time_t{1} << 33;
    clock_value.store(past_2038);
    EXPECT_EQ(past_2038, clock_value.fetch_add(1));
    EXPECT_EQ(past_2038 + 1, clock_value.load());

    double expected = 0.0;
    EXPECT_TRUE(points.compare_exchange_strong(expected, 1234.5));
    EXPECT_EQ(1234.5, points.load());
}

}  // namespace
