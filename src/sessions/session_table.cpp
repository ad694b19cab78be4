/*
 * Keeps every client slot in one process-wide table behind a single mutex. A slot is stored as its
 * address number and gains a heap Session only when at() first hands it out for writing. copy()
 * builds the free form on the fly from the index, the address and the table's last creation time.
 * Lookups by address use a sorted index of (address, index) pairs, while lookups by MAC and for
 * unused slots scan in table order. The session_* functions wrap each SessionSlots call in
 * session_locked, so callers outside the lock get copies or have their change run under it.
 */
#include "sessions/session_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/clock_seconds.h"
#include "core/runners.h"
#include "core/str_utils.h"

namespace {

struct Slot {
    uint32_t address = 0;
    // Made the first time the slot is changed; kept from then on.
    std::unique_ptr<Session> written;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    // (address, slot index), ordered: the accounting pass looks up every
    // counted client each second.
    std::vector<std::pair<uint32_t, uint32_t>> by_address;
    // Monotonic seconds when the last slot was made: the times a free slot
    // starts with.
    int64_t created = 0;
    // Atomic so that the count can be read and changed without the table lock.
    std::atomic<int> active_count{0};
};

Table& table() {
    // One table for the process, built on first use.
    static Table instance;
    return instance;
}

std::string address_text(uint32_t number) {
    // Numbers are held in host order, and htonl turns them back for inet_ntop.
    in_addr address{htonl(number)};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::optional<uint32_t> address_number(const std::string& text) {
    in_addr number{};
    // Both checks must pass. The result is in host order, so the sorted index orders addresses
    // numerically.
    if (!ipv4_valid(text) || inet_pton(AF_INET, text.c_str(), &number) != 1) return std::nullopt;
    return ntohl(number.s_addr);
}

// A slot as it is before any client used it.
Session free_slot(uint32_t index, uint32_t address) {
    Session s;
    s.address = address_text(address);
    s.address_number = address;
    s.download_mark = format_alloc("%#x", FIRST_DOWNLOAD_MARK + index);
    s.upload_mark = format_alloc("%#x", FIRST_UPLOAD_MARK + index);
    // Every never-used slot shares the time the last slot was made, not a time of its own.
    const int64_t created = table().created;
    s.last_accounting_time = created;
    s.last_upload_sample = timeval{static_cast<time_t>(created), 0};
    s.last_download_sample = timeval{static_cast<time_t>(created), 0};
    return s;
}

}  // namespace

std::optional<SlotId> SessionSlots::find_by_ip(const std::string& address) const {
    const std::optional<uint32_t> number = address_number(address);
    if (!number || address == FREE_ADDRESS) return std::nullopt;
    const auto& index = table().by_address;
    // Pairing the number with index 0 lands on the lowest index stored for it, which is the first
    // slot made for that address.
    auto found = std::lower_bound(index.begin(), index.end(), std::make_pair(*number, 0u));
    if (found == index.end() || found->first != *number) return std::nullopt;
    return SlotId{found->second};
}

std::optional<SlotId> SessionSlots::find_by_mac(const std::string& mac) const {
    const bool free_mac = mac == FREE_MAC;
    const auto& slots = table().slots;
    for (uint32_t i = 0; i < slots.size(); ++i) {
        // Slots with address number 0 are skipped.
        if (slots[i].address == 0) continue;
        const Session* written = slots[i].written.get();
        // A slot without a Session matches only FREE_MAC.
        if (written == nullptr ? free_mac : written->mac == mac) return SlotId{i};
    }
    return std::nullopt;
}

std::optional<SlotId> SessionSlots::find_unused() const {
    const auto& slots = table().slots;
    for (uint32_t i = 0; i < slots.size(); ++i) {
        if (slots[i].written == nullptr || slots[i].written->in_use == 0) return SlotId{i};
    }
    return std::nullopt;
}

Session SessionSlots::copy(SlotId slot) const {
    const Slot& s = table().slots.at(slot.index);
    // Never allocates, so reading a slot does not give it a stored Session.
    return s.written ? *s.written : free_slot(slot.index, s.address);
}

Session& SessionSlots::at(SlotId slot) {
    Slot& s = table().slots.at(slot.index);
    // The first at() on a slot stores its free form, and that Session persists from then on.
    if (!s.written) s.written = std::make_unique<Session>(free_slot(slot.index, s.address));
    return *s.written;
}

void SessionSlots::for_each_used(const std::function<void(SlotId, Session&)>& visit) {
    auto& slots = table().slots;
    for (uint32_t i = 0; i < slots.size(); ++i) {
        if (slots[i].written) visit(SlotId{i}, *slots[i].written);
    }
}

void session_locked(const std::function<void(SessionSlots&)>& work) {
    // std::mutex is not recursive, so work that called another session function would wait on this
    // lock forever.
    std::lock_guard<std::mutex> lock(table().mutex);
    SessionSlots slots;
    work(slots);
}

void session_table_clear() {
    std::lock_guard<std::mutex> lock(table().mutex);
    table().slots.clear();
    table().by_address.clear();
    table().active_count = 0;
}

std::optional<SlotId> session_slot_new(const std::string& address) {
    const std::optional<uint32_t> number = address_number(address);
    // Invalid text is refused before the lock is taken.
    if (!number) return std::nullopt;
    std::lock_guard<std::mutex> lock(table().mutex);
    Table& t = table();
    const uint32_t index = static_cast<uint32_t>(t.slots.size());
    t.slots.push_back(Slot{*number, nullptr});
    const auto entry = std::make_pair(*number, index);
    // upper_bound keeps by_address sorted and puts a repeated address after its earlier slots.
    t.by_address.insert(std::upper_bound(t.by_address.begin(), t.by_address.end(), entry), entry);
    t.created = monotonic_seconds();
    return SlotId{index};
}

std::optional<SlotId> session_find_by_ip(const std::string& address) {
    std::optional<SlotId> found;
    session_locked([&](SessionSlots& slots) { found = slots.find_by_ip(address); });
    return found;
}

std::optional<SlotId> session_find_by_mac(const std::string& mac) {
    std::optional<SlotId> found;
    session_locked([&](SessionSlots& slots) { found = slots.find_by_mac(mac); });
    return found;
}

std::optional<SlotId> session_find_unused() {
    std::optional<SlotId> found;
    session_locked([&](SessionSlots& slots) { found = slots.find_unused(); });
    return found;
}

std::optional<Session> session_copy(std::optional<SlotId> slot) {
    if (!slot) return std::nullopt;
    std::optional<Session> copy;
    session_locked([&](SessionSlots& slots) { copy = slots.copy(*slot); });
    return copy;
}

void session_update(SlotId slot, const std::function<void(Session&)>& change) {
    session_locked([&](SessionSlots& slots) { change(slots.at(slot)); });
}

void session_for_each(const std::function<void(SlotId, Session&)>& visit) {
    session_locked([&](SessionSlots& slots) { slots.for_each_used(visit); });
}

std::vector<Session> session_active_copies() {
    std::vector<Session> copies;
    session_for_each([&](SlotId, Session& s) {
        if (session_active(s)) copies.push_back(s);
    });
    return copies;
}

size_t session_table_size() {
    std::lock_guard<std::mutex> lock(table().mutex);
    return table().slots.size();
}

int session_active_count() { return table().active_count; }
void session_set_active_count(int count) { table().active_count = count; }
void session_lower_active_count() { --table().active_count; }
