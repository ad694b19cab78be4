// Failed logins slow their client down, and the whole LAN together is held
// to a rate of checked logins.
//
// A client shows itself by a few keys (its address, its MAC). Each failure
// counts against every key: from a key's fifth failure on, an attempt that
// shows it must wait 1 s, twice as long after each further failure, at most
// 60 s. Guesses spread over many addresses of one device thus share the
// device's MAC and its wait.
//
// Beyond the waits, checked attempts draw from two shares of a rate: clients
// with a key that was checked within the last ten minutes and has not
// logged in since draw from one, everyone else from the other. A guesser
// that spreads over many addresses and MACs gets no more checks than the
// rate allows, and one that has tried from each of them (or sends many
// attempts at once) cannot starve a first attempt from another client.
//
// An attempt within a wait or over the rate is answered at once without
// being checked: guessing costs time and never holds a worker.
//
// A key is remembered for ten minutes after its last check (a wait is over
// long before). The table holds at most KEYS_MAX keys and pushes none
// out before its time, so a guesser cannot wash its failures out with new
// keys; while it is full, a key it has no room for counts as one that
// failed.
//
// Times are milliseconds of the monotonic clock. Safe from every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Checked attempts a second, and how many may come together after a quiet
// spell. A rate of 0 bounds nothing.
struct LoginRate {
    int per_second = 0;
    int burst = 0;
};

enum class LoginTurn {
    check,  // the attempt is checked now
    wait,   // one of its keys is within its wait
    busy,   // its share of the rate is used up for now
};

using LoginKeys = std::vector<std::string>;

class LoginBackoff {
  public:
    // fresh: the share of clients without recent checks; failed: the share
    // of those with.
    LoginBackoff(LoginRate fresh, LoginRate failed);

    // Whether an attempt showing these keys at now is checked; a checked
    // one has drawn from its share, and its keys are remembered.
    LoginTurn admit(const LoginKeys& keys, std::int64_t now_ms);
    void failed(const LoginKeys& keys, std::int64_t now_ms);
    // A successful login forgets the failures of its keys.
    void succeeded(const LoginKeys& keys);
    // Forgets every failure and fills both shares again.
    void clear();

    static constexpr size_t KEYS_MAX = 4096;
    static constexpr int FREE_FAILURES = 4;
    static constexpr std::int64_t FIRST_WAIT_MS = 1000;
    static constexpr std::int64_t LONGEST_WAIT_MS = 60000;
    static constexpr std::int64_t REMEMBER_MS = 600000;

  private:
    struct Failures {
        int count = 0;
        std::int64_t last_ms = 0;
        std::int64_t wait_until_ms = 0;
    };
    // A share of the rate, counted in thousandths of a check.
    struct Share {
        LoginRate rate;
        std::int64_t milli_checks = 0;
        std::int64_t filled_ms = 0;
        bool take(std::int64_t now_ms);
    };

    // The key's failures while they are remembered, else null.
    Failures* remembered(const std::string& key, std::int64_t now_ms);
    // Whether a key without failures would find no room.
    bool full(std::int64_t now_ms);

    std::mutex mutex_;
    Share fresh_;
    Share failed_;
    std::unordered_map<std::string, Failures> keys_;
    // No key is forgotten before this time; a full table is not swept before.
    std::int64_t next_forgotten_ms_ = 0;
};
