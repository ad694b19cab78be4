// Failed logins slow a client's next attempts: from its fifth failure on it
// must wait 1 s before it may try again, twice as long after each further
// failure, at most 60 s. An attempt within the wait is answered at once
// without being checked, so guessing costs time and never holds a worker.
// Times are milliseconds of the monotonic clock. Safe from every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class LoginBackoff {
  public:
    // Whether an attempt of this client at now falls within its wait.
    bool waiting(const std::string& client, std::int64_t now_ms);
    void failed(const std::string& client, std::int64_t now_ms);
    // A successful login forgets the client's failures.
    void succeeded(const std::string& client);
    // Forgets every client's failures.
    void clear();

    // Clients remembered at most; a new one then replaces the one whose last
    // failure is the oldest.
    static constexpr size_t CLIENTS_MAX = 1024;
    static constexpr int FREE_FAILURES = 4;
    static constexpr std::int64_t FIRST_WAIT_MS = 1000;
    static constexpr std::int64_t LONGEST_WAIT_MS = 60000;

  private:
    struct Failures {
        int count = 0;
        std::int64_t last_ms = 0;
        std::int64_t wait_until_ms = 0;
    };
    void make_room();

    std::mutex mutex_;
    std::map<std::string, Failures> clients_;
};
