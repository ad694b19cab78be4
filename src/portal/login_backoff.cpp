#include "portal/login_backoff.h"

#include <algorithm>

bool LoginBackoff::waiting(const std::string& client, std::int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = clients_.find(client);
    return found != clients_.end() && now_ms < found->second.wait_until_ms;
}

void LoginBackoff::failed(const std::string& client, std::int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clients_.find(client) == clients_.end() && clients_.size() >= CLIENTS_MAX) make_room();
    Failures& f = clients_[client];
    f.count++;
    f.last_ms = now_ms;
    const int beyond = f.count - FREE_FAILURES - 1;
    if (beyond >= 0) {
        // 1 s << 6 is beyond the longest wait already; no larger shift.
        f.wait_until_ms = now_ms + std::min(FIRST_WAIT_MS << std::min(beyond, 6), LONGEST_WAIT_MS);
    }
}

void LoginBackoff::succeeded(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(client);
}

void LoginBackoff::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.clear();
}

void LoginBackoff::make_room() {
    auto oldest = std::min_element(
        clients_.begin(), clients_.end(),
        [](const auto& a, const auto& b) { return a.second.last_ms < b.second.last_ms; });
    if (oldest != clients_.end()) clients_.erase(oldest);
}
