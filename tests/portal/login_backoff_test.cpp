// Failed logins: four are free, then each one makes the client wait, twice
// as long as the one before, never longer than a minute; over the whole LAN
// checked attempts keep to a rate, with a share of their own for clients
// without recent failures.
#include "portal/login_backoff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr LoginRate UNBOUNDED{};
constexpr std::int64_t AT = 5000000;

std::string address(int n) {
    return "10.200." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}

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
        LoginBackoff backoff(UNBOUNDED, UNBOUNDED);
        for (int i = 0; i < c.failures; i++) backoff.failed({"10.200.0.10"}, AT);
        EXPECT_EQ(LoginTurn::check, backoff.admit({"10.200.0.10"}, AT + c.wait_ms));
        if (c.wait_ms > 0) {
            EXPECT_EQ(LoginTurn::wait, backoff.admit({"10.200.0.10"}, AT));
            EXPECT_EQ(LoginTurn::wait, backoff.admit({"10.200.0.10"}, AT + c.wait_ms - 1));
        }
        EXPECT_EQ(LoginTurn::check, backoff.admit({"10.200.0.11"}, AT)) << "another client";
    }
}

TEST(LoginBackoff, SuccessForgetsTheFailures) {
    LoginBackoff backoff(UNBOUNDED, UNBOUNDED);
    for (int i = 0; i < 6; i++) backoff.failed({"AA-BB-CC-DD-EE-FF"}, 1000);
    ASSERT_EQ(LoginTurn::wait, backoff.admit({"AA-BB-CC-DD-EE-FF"}, 1000));
    backoff.succeeded({"AA-BB-CC-DD-EE-FF"});
    EXPECT_EQ(LoginTurn::check, backoff.admit({"AA-BB-CC-DD-EE-FF"}, 1000));
    for (int i = 0; i < 4; i++) backoff.failed({"AA-BB-CC-DD-EE-FF"}, 2000);
    EXPECT_EQ(LoginTurn::check, backoff.admit({"AA-BB-CC-DD-EE-FF"}, 2000))
        << "four free failures again";
}

// Every address of one device shows the device's MAC: their failures add
// up there, and any of them waits once the MAC does.
TEST(LoginBackoff, KeysShareTheirFailures) {
    LoginBackoff backoff(UNBOUNDED, UNBOUNDED);
    for (int i = 0; i < 5; i++) backoff.failed({address(10 + i), "02:00:00:00:01:01"}, AT);
    EXPECT_EQ(LoginTurn::wait, backoff.admit({address(99), "02:00:00:00:01:01"}, AT));
    EXPECT_EQ(LoginTurn::check, backoff.admit({address(10), "02:00:00:00:01:02"}, AT))
        << "one failure of that address, no wait";
    EXPECT_EQ(LoginTurn::check, backoff.admit({address(99), "02:00:00:00:01:01"}, AT + 1000));
}

// Remembered failures outlive their waits by ten minutes, and no longer.
TEST(LoginBackoff, FailuresAreForgottenTenMinutesAfterTheLast) {
    LoginBackoff backoff(UNBOUNDED, LoginRate{1, 1});
    for (int i = 0; i < 5; i++) backoff.failed({"guesser"}, AT);
    const std::int64_t later = AT + LoginBackoff::REMEMBER_MS - 1;
    EXPECT_EQ(LoginTurn::check, backoff.admit({"guesser"}, later));
    EXPECT_EQ(LoginTurn::busy, backoff.admit({"guesser"}, later)) << "still in the failed share";
    backoff.failed({"guesser"}, later);
    EXPECT_EQ(LoginTurn::wait, backoff.admit({"guesser"}, later + 1)) << "the sixth failure";
    const std::int64_t forgotten = later + LoginBackoff::REMEMBER_MS;
    EXPECT_EQ(LoginTurn::check, backoff.admit({"guesser"}, forgotten));
    for (int i = 0; i < 4; i++) backoff.failed({"guesser"}, forgotten);
    EXPECT_EQ(LoginTurn::check, backoff.admit({"guesser"}, forgotten + 1000))
        << "forgotten: four free failures again";
}

// The table never pushes a guesser out to make room: a key it has no room
// for counts as failed, until the old failures are forgotten.
TEST(LoginBackoff, AFullTableForgetsNobodyBeforeTheirTime) {
    LoginBackoff backoff(UNBOUNDED, LoginRate{1, 1});
    for (int i = 0; i < 5; i++) backoff.failed({"guesser"}, AT);
    for (size_t n = 0; n < LoginBackoff::KEYS_MAX - 1; n++) {
        backoff.failed({"key-" + std::to_string(n)}, AT + 100);
    }
    for (int n = 0; n < 5; n++) backoff.failed({"one more"}, AT + 200);
    EXPECT_EQ(LoginTurn::wait, backoff.admit({"guesser"}, AT + 999));
    EXPECT_EQ(LoginTurn::check, backoff.admit({"one more"}, AT + 200))
        << "no room: never waits, but draws from the failed share";
    EXPECT_EQ(LoginTurn::busy, backoff.admit({"stranger"}, AT + 200));

    const std::int64_t forgotten = AT + 100 + LoginBackoff::REMEMBER_MS;
    EXPECT_EQ(LoginTurn::check, backoff.admit({"stranger"}, forgotten));
    for (int n = 0; n < 5; n++) backoff.failed({"one more"}, forgotten);
    EXPECT_EQ(LoginTurn::wait, backoff.admit({"one more"}, forgotten + 999));
}

// Guessers spread over many keys get no more checks than the rate; a
// client without failures has a share of its own.
TEST(LoginBackoff, TheLanKeepsToARate) {
    const LoginRate fresh{2, 2};
    const LoginRate failed{1, 1};
    const struct {
        const char* name;
        std::int64_t after_ms;  // since the step before
        std::string key;
        LoginTurn turn;
    } steps[] = {
        {"a fresh key", 0, "fresh-1", LoginTurn::check},
        {"another", 0, "fresh-2", LoginTurn::check},
        {"the fresh share is used up", 0, "fresh-3", LoginTurn::busy},
        {"a key that failed has a share of its own", 0, "failed-1", LoginTurn::check},
        {"used up too", 0, "failed-2", LoginTurn::busy},
        {"half a second gives one fresh check", 500, "fresh-3", LoginTurn::check},
        {"and no more", 0, "fresh-4", LoginTurn::busy},
        {"not yet a second", 499, "failed-3", LoginTurn::busy},
        {"a second gives one failed check", 1, "failed-3", LoginTurn::check},
        {"a long quiet spell fills a share to its burst", 60000, "fresh-5", LoginTurn::check},
        {"", 0, "fresh-6", LoginTurn::check},
        {"", 0, "fresh-7", LoginTurn::busy},
    };
    LoginBackoff backoff(fresh, failed);
    for (int n = 1; n <= 100; n++) backoff.failed({"failed-" + std::to_string(n)}, AT);
    std::int64_t now = AT;
    for (const auto& s : steps) {
        now += s.after_ms;
        EXPECT_EQ(s.turn, backoff.admit({s.key}, now)) << s.name << " " << s.key << " at " << now;
    }
}

// A device that sends many attempts at once, from one address or many,
// takes one check from the fresh share: the others draw like failures.
TEST(LoginBackoff, AttemptsSentTogetherTakeOneFreshCheck) {
    LoginBackoff backoff(LoginRate{2, 2}, LoginRate{1, 1});
    int checked = 0;
    for (int n = 0; n < 41; n++) {
        checked += backoff.admit({address(n), "02:00:00:00:03:01"}, AT) == LoginTurn::check;
    }
    EXPECT_EQ(2, checked) << "one fresh, one failed";
    EXPECT_EQ(LoginTurn::check, backoff.admit({address(99), "owner"}, AT));
    backoff.succeeded({address(99), "owner"});
    EXPECT_EQ(LoginTurn::check, backoff.admit({address(99), "owner"}, AT + 500))
        << "a login forgets the check";
}

// A guesser that has failed once from each of a thousand addresses keeps
// trying from all of them: it gets its share, the owner's first attempt
// gets through at once.
TEST(LoginBackoff, AGuesserCannotStarveAFreshClient) {
    LoginBackoff backoff(LoginRate{2, 2}, LoginRate{1, 1});
    for (int n = 0; n < 1000; n++) backoff.failed({address(n), "mac-" + std::to_string(n)}, AT);
    int checked = 0;
    for (std::int64_t ms = 0; ms < 10000; ms += 10) {
        for (int n = ms % 1000; n < 1000; n += 100) {
            if (backoff.admit({address(n), "mac-" + std::to_string(n)}, AT + ms) ==
                LoginTurn::check)
                checked++;
        }
        if (ms % 1000 == 500) {
            EXPECT_EQ(LoginTurn::check, backoff.admit({address(2000), "owner"}, AT + ms));
            backoff.succeeded({address(2000), "owner"});
        }
    }
    EXPECT_LE(checked, 1 + 10) << "a burst of one, then one a second";
    EXPECT_GE(checked, 10);
}

TEST(LoginBackoff, WithoutARateEveryFreshAttemptIsChecked) {
    LoginBackoff backoff(UNBOUNDED, LoginRate{1, 1});
    for (int n = 0; n < 500; n++) EXPECT_EQ(LoginTurn::check, backoff.admit({address(n)}, AT));
    backoff.failed({address(1)}, AT);
    backoff.failed({address(2)}, AT);
    EXPECT_EQ(LoginTurn::check, backoff.admit({address(1)}, AT));
    EXPECT_EQ(LoginTurn::busy, backoff.admit({address(2)}, AT));
}

}  // namespace
