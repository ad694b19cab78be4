// Little-endian writers and readers over a moving pointer. Callers check the
// room before they write or read.
#pragma once

#include <cstdint>
#include <cstring>

namespace udplink_bytes {

inline void write_uint8(uint8_t** p, uint8_t value) { *(*p)++ = value; }

// Least significant byte first: 0x1234 is written as 0x34 then 0x12. Each writer advances *p by
// the bytes written, so calls chain over one buffer.
inline void write_uint16(uint8_t** p, uint16_t value) {
    for (int i = 0; i < 2; ++i) *(*p)++ = static_cast<uint8_t>(value >> (8 * i));
}

inline void write_uint32(uint8_t** p, uint32_t value) {
    for (int i = 0; i < 4; ++i) *(*p)++ = static_cast<uint8_t>(value >> (8 * i));
}

inline void write_uint64(uint8_t** p, uint64_t value) {
    for (int i = 0; i < 8; ++i) *(*p)++ = static_cast<uint8_t>(value >> (8 * i));
}

// No bounds check here; bytes must be non-negative and fit the room left after *p.
inline void write_bytes(uint8_t** p, const uint8_t* data, int bytes) {
    std::memcpy(*p, data, static_cast<size_t>(bytes));
    *p += bytes;
}

inline uint8_t read_uint8(const uint8_t** p) { return *(*p)++; }

inline uint16_t read_uint16(const uint8_t** p) {
    uint16_t value = 0;
    for (int i = 0; i < 2; ++i) value |= static_cast<uint16_t>(*(*p)++) << (8 * i);
    return value;
}

inline uint32_t read_uint32(const uint8_t** p) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(*(*p)++) << (8 * i);
    return value;
}

// Each byte is widened to 64 bits before the shift, so shifts of 32 to 56 bits stay inside the
// type.
inline uint64_t read_uint64(const uint8_t** p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(*(*p)++) << (8 * i);
    return value;
}

inline void read_bytes(const uint8_t** p, uint8_t* data, int bytes) {
    std::memcpy(data, *p, static_cast<size_t>(bytes));
    *p += bytes;
}

}  // namespace udplink_bytes
