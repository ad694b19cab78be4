/*
 * Keeps every started thread in a locked list. join_workers swaps the list out under the lock and
 * joins outside it.
 */
#include "core/worker_threads.h"

#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex workers_mutex;
std::vector<std::thread> workers;

}  // namespace

void start_worker(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(workers_mutex);
    workers.emplace_back(std::move(body));
}

void join_workers() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> lock(workers_mutex);
        running.swap(workers);
    }
    for (std::thread& worker : running) worker.join();
}
