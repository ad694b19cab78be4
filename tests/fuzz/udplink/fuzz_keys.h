// Fixed keys shared by the fuzz targets and their seeds, so that seeds
// authenticate and the fuzzer reaches the code behind decryption.
#pragma once

#include <cstdint>

namespace udplink_fuzz {

constexpr uint64_t kProtocolId = 0x1122334455667788ULL;
constexpr uint64_t kNow = 1700000000;

inline void fill_key(uint8_t* key, uint8_t start) {
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(start + i);
}

// Packet key for encrypted packets and the private key for connect tokens.
inline void packet_key(uint8_t* key) { fill_key(key, 0x10); }
inline void private_key(uint8_t* key) { fill_key(key, 0x80); }

int sink(const char*, ...);
void init_once();

}  // namespace udplink_fuzz
