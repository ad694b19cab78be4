// What the login takes from an Access-Accept.
#include "radius/messages.h"

namespace {

// A Session-Timeout of 0xFFFFFFFF is read as no limit and stored as 0.
constexpr std::uint32_t kAbsentTimeout = 0xFFFFFFFF;
// Interim intervals shorter than 60 seconds are stored as 0.
constexpr std::uint16_t kShortestInterim = 60;

// The value bytes of the first instance; radius_get_attr guarantees they lie
// within the packet.
bool find_value(const radius_packet& reply, int type, std::uint32_t vendor, int vendor_type,
                const unsigned char** value, std::size_t* length) {
    const unsigned char* attribute = nullptr;
    // For a vendor-specific search the pointer is the sub-attribute, so its own length byte
    // applies; in both cases the value starts after the type and length bytes.
    if (radius_get_attr(reply, &attribute, type, vendor, vendor_type, 0) != 0) return false;
    *value = attribute + 2;
    *length = std::size_t(attribute[1]) - 2;
    return true;
}

// A 4-byte number; a value of another size counts as absent.
std::uint32_t number(const radius_packet& reply, int type, std::uint32_t vendor = 0,
                     int vendor_type = 0) {
    const unsigned char* value = nullptr;
    std::size_t length = 0;
    // An absent attribute, or one whose value is not exactly 4 bytes, reads as 0, the same as a
    // real value of 0.
    if (!find_value(reply, type, vendor, vendor_type, &value, &length) || length != 4) return 0;
    // The value is big-endian: bytes 00 00 0E 10 give 3600.
    return std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 |
           std::uint32_t(value[2]) << 8 | value[3];
}

}  // namespace

radius_accept_values radius_read_accept(const radius_packet& reply) {
    radius_accept_values values;
    const std::uint32_t timeout = number(reply, RADIUS_ATTR_SESSION_TIMEOUT);
    // An absent Session-Timeout also ends up as 0, through number().
    values.session_timeout = timeout == kAbsentTimeout ? 0 : timeout;

    const unsigned char* text = nullptr;
    std::size_t length = 0;
    if (find_value(reply, RADIUS_ATTR_VENDOR_SPECIFIC, RADIUS_VENDOR_MIKROTIK, 8, &text, &length)) {
        // The rate-limit value is copied as its raw bytes, exactly length of them.
        values.rate_limit.assign(reinterpret_cast<const char*>(text), length);
    }
    values.quota_high = number(reply, RADIUS_ATTR_VENDOR_SPECIFIC, RADIUS_VENDOR_MIKROTIK, 18);
    values.quota_low = number(reply, RADIUS_ATTR_VENDOR_SPECIFIC, RADIUS_VENDOR_MIKROTIK, 17);
    values.max_up = number(reply, RADIUS_ATTR_VENDOR_SPECIFIC, RADIUS_VENDOR_WISPR, 7);
    values.max_down = number(reply, RADIUS_ATTR_VENDOR_SPECIFIC, RADIUS_VENDOR_WISPR, 8);

    // Only the low 16 bits are kept: 30 becomes 0, 600 stays 600, and an absent attribute gives 0.
    const auto interim =
        static_cast<std::uint16_t>(number(reply, RADIUS_ATTR_ACCT_INTERIM_INTERVAL) & 0xffff);
    values.interim_interval = interim < kShortestInterim ? 0 : interim;
    return values;
}
