// Failed logins: four are free, then each one makes the client wait, twice
// as long as the one before, never longer than a minute.
#include "portal/login_backoff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LoginBackoff, WaitAfterEachFailure) {
    const struct {
        int failures;
        std::int64_t wait_ms;
    } cases[] = {
        {1, 0},      {4, 0},      {5, 1000},   {6, 2000},   {7, 4000},
        {10, 32000}, {11, 60000}, {12, 60000}, {40, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        LoginBackoff backoff;
        const std::int64_t at = 5000000;
        for (int i = 0; i < c.failures; i++) backoff.failed("10.200.0.10", at);
        EXPECT_FALSE(backoff.waiting("10.200.0.10", at + c.wait_ms));
        if (c.wait_ms > 0) {
            EXPECT_TRUE(backoff.waiting("10.200.0.10", at));
            EXPECT_TRUE(backoff.waiting("10.200.0.10", at + c.wait_ms - 1));
        }
        EXPECT_FALSE(backoff.waiting("10.200.0.11", at)) << "another client";
    }
}

TEST(LoginBackoff, SuccessForgetsTheFailures) {
    LoginBackoff backoff;
    for (int i = 0; i < 6; i++) backoff.failed("AA-BB-CC-DD-EE-FF", 1000);
    ASSERT_TRUE(backoff.waiting("AA-BB-CC-DD-EE-FF", 1000));
    backoff.succeeded("AA-BB-CC-DD-EE-FF");
    EXPECT_FALSE(backoff.waiting("AA-BB-CC-DD-EE-FF", 1000));
    for (int i = 0; i < 4; i++) backoff.failed("AA-BB-CC-DD-EE-FF", 2000);
    EXPECT_FALSE(backoff.waiting("AA-BB-CC-DD-EE-FF", 2000)) << "four free failures again";
}

TEST(LoginBackoff, ManyClientsPushOutTheOldestOnly) {
    LoginBackoff backoff;
    for (int i = 0; i < 5; i++) backoff.failed("guesser", 100);
    for (size_t n = 0; n < LoginBackoff::CLIENTS_MAX - 1; n++) {
        backoff.failed("client-" + std::to_string(n), 200 + std::int64_t(n));
    }
    EXPECT_TRUE(backoff.waiting("guesser", 150)) << "the table is full, nobody pushed out yet";
    backoff.failed("one more", 5000);
    EXPECT_FALSE(backoff.waiting("guesser", 150)) << "the oldest failure made room";
    for (int i = 0; i < 5; i++) backoff.failed("client-7", 6000);
    EXPECT_TRUE(backoff.waiting("client-7", 6500));
}

}  // namespace
