/*
 * Limits forwarded queries per client with a token bucket kept in milliseconds. Each query costs
 * MS_PER_QUERY, elapsed time refunds the cost, and each address hashes to one of a fixed set of
 * buckets.
 */
#include "captive_dns/client_rates.h"

#include <algorithm>

namespace {

constexpr int64_t MS_PER_QUERY = 1000 / CLIENT_RATE_PER_SECOND;

size_t bucket_of(const std::array<uint8_t, 16>& address) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (uint8_t byte : address) hash = (hash ^ byte) * 16777619u;
    return hash % CLIENT_RATE_BUCKETS;
}

}  // namespace

bool ClientRates::allow(const std::array<uint8_t, 16>& address, int64_t now_ms) {
    Bucket& bucket = buckets_[bucket_of(address)];
    // Time since the last query refunds spending, never below zero.
    bucket.spent_ms = std::max<int64_t>(0, bucket.spent_ms - (now_ms - bucket.updated_ms));
    bucket.updated_ms = now_ms;
    // At 10 per second each query costs 100 ms, so an idle bucket takes 20 queries (2000 ms)
    // before it refuses.
    if (bucket.spent_ms + MS_PER_QUERY > CLIENT_RATE_BURST * MS_PER_QUERY) return false;
    bucket.spent_ms += MS_PER_QUERY;
    return true;
}
