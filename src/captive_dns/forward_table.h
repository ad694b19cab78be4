// The captive DNS server's queries in flight to the router's DNS server: a
// fixed table, each query with a deadline after which its answer is no
// longer taken and its slot is free again. An upstream id names the slot
// and the slot's use, so a late answer never reaches the next client of the
// slot. Used by the server's thread alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "captive_dns/dns_client.h"

inline constexpr size_t FORWARD_TABLE_SLOTS = 64;
inline constexpr int64_t FORWARD_DEADLINE_MS = 5000;

struct ForwardedQuery {
    DnsClient client;
    uint16_t client_id = 0;
};

class ForwardTable {
  public:
    // The id for the upstream query; none while every slot holds a query
    // within its deadline. now_ms: a monotonic clock.
    std::optional<uint16_t> add(const ForwardedQuery& query, int64_t now_ms);
    // The query an answer with this id belongs to, taken out of the table;
    // none for an id the table does not hold or whose deadline has passed.
    std::optional<ForwardedQuery> take(uint16_t upstream_id, int64_t now_ms);

  private:
    struct Slot {
        ForwardedQuery query;
        uint16_t upstream_id = 0;
        int64_t deadline_ms = 0;
        bool used = false;
    };
    std::array<Slot, FORWARD_TABLE_SLOTS> slots_{};
    uint16_t uses_ = 0;
};
