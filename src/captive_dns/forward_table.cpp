/*
 * Keeps forwarded queries in 64 slots. Each upstream id holds its slot index in the low 6 bits and
 * a use counter above them, so take finds the slot directly and refuses an id from an earlier use
 * of that slot.
 */
#include "captive_dns/forward_table.h"

static_assert(FORWARD_TABLE_SLOTS == 64, "an id is the slot in its low 6 bits");

namespace {

constexpr uint16_t SLOT_BITS = 6;

}  // namespace

std::optional<uint16_t> ForwardTable::add(const ForwardedQuery& query, int64_t now_ms) {
    for (size_t index = 0; index < slots_.size(); ++index) {
        Slot& slot = slots_[index];
        // A slot is reused once its deadline has passed, even if its answer was never taken; the
        // first such slot wins.
        if (slot.used && now_ms < slot.deadline_ms) continue;
        ++uses_;
        // Example: the 3rd use landing in slot 5 gives 3 << 6 | 5 = 197. Only the low 10 bits of
        // uses_ survive the cast to 16 bits, so ids repeat after 1024 uses.
        slot = {query, static_cast<uint16_t>(uses_ << SLOT_BITS | index),
                now_ms + FORWARD_DEADLINE_MS, true};
        return slot.upstream_id;
    }
    return std::nullopt;
}

std::optional<ForwardedQuery> ForwardTable::take(uint16_t upstream_id, int64_t now_ms) {
    Slot& slot = slots_[upstream_id % FORWARD_TABLE_SLOTS];
    if (!slot.used || slot.upstream_id != upstream_id || now_ms >= slot.deadline_ms) {
        return std::nullopt;
    }
    slot.used = false;
    return slot.query;
}
