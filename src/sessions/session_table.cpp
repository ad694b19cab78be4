#include "sessions/session_table.h"

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <unordered_map>

#include "core/clock_seconds.h"
#include "core/str_utils.h"

namespace {

struct Table {
    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<Session>> slots;
    // Slots of a cleared table are kept so that no pointer ever dangles.
    std::vector<std::unique_ptr<Session>> retired;
    // The first slot of each address (addresses never change): the
    // accounting pass looks up every counted client each second.
    std::unordered_map<std::string, Session*> by_address;
    std::atomic<int> active_count{0};
};

Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

std::recursive_mutex& session_table_mutex() { return table().mutex; }

void session_table_clear() {
    SessionTableLock lock(table().mutex);
    for (auto& slot : table().slots) table().retired.push_back(std::move(slot));
    table().slots.clear();
    table().by_address.clear();
    table().active_count = 0;
}

Session* session_slot_new(const std::string& address, const std::string& download_mark,
                          const std::string& upload_mark, const std::string& download_mark_removal,
                          const std::string& upload_mark_removal) {
    in_addr number{};
    if (!ipv4_valid(address) || inet_pton(AF_INET, address.c_str(), &number) != 1) return nullptr;
    auto slot = std::make_unique<Session>();
    slot->address = address;
    slot->address_number = ntohl(number.s_addr);
    slot->download_mark = download_mark;
    slot->upload_mark = upload_mark;
    slot->download_mark_removal = download_mark_removal;
    slot->upload_mark_removal = upload_mark_removal;
    const int64_t now = monotonic_seconds();
    slot->last_accounting_time = now;
    slot->last_upload_sample = timeval{static_cast<time_t>(now), 0};
    slot->last_download_sample = timeval{static_cast<time_t>(now), 0};
    SessionTableLock lock(table().mutex);
    table().slots.push_back(std::move(slot));
    Session* added = table().slots.back().get();
    table().by_address.emplace(added->address, added);
    return added;
}

Session* session_find_by_ip(const std::string& address) {
    if (address == FREE_ADDRESS) return nullptr;
    SessionTableLock lock(table().mutex);
    auto found = table().by_address.find(address);
    return found == table().by_address.end() ? nullptr : found->second;
}

Session* session_find_by_mac(const std::string& mac) {
    SessionTableLock lock(table().mutex);
    for (auto& slot : table().slots) {
        if (slot->mac == mac && slot->address != FREE_ADDRESS) return slot.get();
    }
    return nullptr;
}

Session* session_find_unused() {
    SessionTableLock lock(table().mutex);
    for (auto& slot : table().slots) {
        if (slot->in_use == 0) return slot.get();
    }
    return nullptr;
}

void session_for_each(const std::function<void(Session&)>& visit) {
    SessionTableLock lock(table().mutex);
    for (auto& slot : table().slots) visit(*slot);
}

std::optional<Session> session_copy(const Session* session) {
    if (session == nullptr) return std::nullopt;
    SessionTableLock lock(table().mutex);
    return *session;
}

std::vector<Session> session_active_copies() {
    std::vector<Session> copies;
    SessionTableLock lock(table().mutex);
    for (auto& slot : table().slots) {
        if (session_active(*slot)) copies.push_back(*slot);
    }
    return copies;
}

size_t session_table_size() {
    SessionTableLock lock(table().mutex);
    return table().slots.size();
}

int session_active_count() { return table().active_count; }
void session_set_active_count(int count) { table().active_count = count; }
void session_lower_active_count() { --table().active_count; }
