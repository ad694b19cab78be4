// How many queries a client may have forwarded to the router's DNS server:
// a burst, then a steady rate. The clients share a fixed number of buckets
// by their address (the memory stays fixed whatever addresses a client
// takes), so a client may share its budget with another. Used by the
// server's thread alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int64_t CLIENT_RATE_BURST = 20;
inline constexpr int64_t CLIENT_RATE_PER_SECOND = 10;
inline constexpr size_t CLIENT_RATE_BUCKETS = 64;

class ClientRates {
  public:
    // Whether the client may forward one more query now, counting it if so.
    // now_ms: a monotonic clock.
    bool allow(const std::array<uint8_t, 16>& address, int64_t now_ms);

  private:
    struct Bucket {
        int64_t spent_ms = 0;  // queries spent, in ms of refill (1000 / rate each)
        int64_t updated_ms = 0;
    };
    std::array<Bucket, CLIENT_RATE_BUCKETS> buckets_{};
};
