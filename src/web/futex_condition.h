// A condition variable for the socket queue. Waiters sleep on a futex word
// that every signal advances, so a signal costs no system call while nobody
// waits, never blocks the signalling thread, and a woken thread takes the
// mutex back without marking it contended. Waits are used with a predicate
// loop under the mutex, like any condition variable.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

class futex_condition {
  public:
    void wait(std::unique_lock<std::mutex> &lock) {
        uint32_t seen = sequence_.load();
        waiters_.fetch_add(1);
        lock.unlock();
        futex(FUTEX_WAIT_PRIVATE, seen);
        waiters_.fetch_sub(1);
        lock.lock();
    }
    void notify_one() { advance(1); }
    void notify_all() { advance(INT_MAX); }

  private:
    void advance(int how_many) {
        sequence_.fetch_add(1);
        if (waiters_.load() > 0) futex(FUTEX_WAKE_PRIVATE, static_cast<uint32_t>(how_many));
    }
    // FUTEX_WAIT returns at once when the word no longer holds the value
    // seen, so a signal between reading it and sleeping is not lost.
    void futex(int op, uint32_t value) {
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&sequence_), op, value, nullptr, nullptr,
                0);
    }

    std::atomic<uint32_t> sequence_{0};
    std::atomic<int> waiters_{0};
};
