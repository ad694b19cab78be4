#include "portal/pending_replies.h"

#include <condition_variable>
#include <list>
#include <mutex>

namespace {

struct PendingList {
    std::mutex mutex;
    std::condition_variable stored;
    std::list<std::shared_ptr<PendingReply>> entries;
};

PendingList& pending() {
    static PendingList list;
    return list;
}

}  // namespace

std::shared_ptr<PendingReply> pending_reply_add(int id) {
    auto entry = std::make_shared<PendingReply>();
    entry->id = id;
    std::lock_guard<std::mutex> lock(pending().mutex);
    pending().entries.push_back(entry);
    return entry;
}

void pending_reply_remove(const std::shared_ptr<PendingReply>& entry) {
    std::lock_guard<std::mutex> lock(pending().mutex);
    pending().entries.remove(entry);
}

bool pending_reply_store(int id, bool accepted, const radius_accept_values& values) {
    PendingList& list = pending();
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        std::shared_ptr<PendingReply> waiting;
        for (const auto& entry : list.entries) {
            if (entry->id == id) {
                waiting = entry;
                break;
            }
        }
        if (!waiting) return false;
        waiting->accepted = accepted;
        if (accepted) waiting->values = values;
        waiting->done = true;
    }
    list.stored.notify_all();
    return true;
}

std::optional<PendingReply> pending_reply_wait(const std::shared_ptr<PendingReply>& entry,
                                               std::chrono::milliseconds limit) {
    PendingList& list = pending();
    std::unique_lock<std::mutex> lock(list.mutex);
    if (!list.stored.wait_for(lock, limit, [&] { return entry->done; })) return std::nullopt;
    return *entry;
}

size_t pending_reply_count() {
    std::lock_guard<std::mutex> lock(pending().mutex);
    return pending().entries.size();
}
