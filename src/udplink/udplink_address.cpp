/*
 * Converts network addresses between text and the udplink_address struct, and compares two of
 * them. Parsing copies the input into a fixed buffer and splits off an optional bracketed IPv6
 * host or a trailing :port. It then hands the host part to inet_pton, trying IPv6 before IPv4. On
 * every failure the struct ends up all zero. Printing reverses this and writes a port only when it
 * is non-zero. A process-wide switch decides in which order IPv4 octets are read out of the
 * system's address value.
 */
#include "udplink/udplink_address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "udplink/udplink.h"

namespace {

// Plain process-wide int read by every IPv4 parse; zero keeps octets in the order inet_pton stores
// them.
int g_reversed_byte_order = 0;

// Parses 1..5 decimal digits up to 65535 into `port`.
bool parse_port(const char* text, uint16_t* port) {
    // Empty strings and anything over five characters fail before the loop, so value stays below
    // 100000 and cannot overflow. Example: "40000" gives 40000; "65536" passes the length check
    // but fails the range check; "+1" or " 1" fail the digit check.
    size_t length = std::strlen(text);
    if (length < 1 || length > 5) return false;
    unsigned value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool parse_ipv6(const char* text, udplink_address* address) {
    in6_addr sockaddr6;
    if (inet_pton(AF_INET6, text, &sockaddr6) != 1) return false;
    address->type = UDPLINK_ADDRESS_IPV6;
    // Packs each pair of network-order bytes into one 16-bit group, high byte first: bytes 0x20,
    // 0x01 become 0x2001 in ipv6[0].
    for (int i = 0; i < 8; ++i) {
        address->data.ipv6[i] =
            static_cast<uint16_t>((sockaddr6.s6_addr[2 * i] << 8) | sockaddr6.s6_addr[2 * i + 1]);
    }
    return true;
}

bool parse_ipv4(const char* text, udplink_address* address) {
    in_addr sockaddr4;
    if (inet_pton(AF_INET, text, &sockaddr4) != 1) return false;
    address->type = UDPLINK_ADDRESS_IPV4;
    // The bytes of s_addr are in network order: the first octet comes first.
    const uint8_t* octets = reinterpret_cast<const uint8_t*>(&sockaddr4.s_addr);
    for (int i = 0; i < 4; ++i) {
        address->data.ipv4[i] = g_reversed_byte_order ? octets[3 - i] : octets[i];
    }
    return true;
}

}  // namespace

void udplink_set_address_byte_order_reversed(int reversed) { g_reversed_byte_order = reversed; }

int udplink_address_byte_order_reversed() { return g_reversed_byte_order; }

int udplink_parse_address(const char* address_string_in, udplink_address* address) {
    udplink_assert(address_string_in);
    udplink_assert(address);
    // Starts from all zero so a failing parse leaves type NONE and port 0; parse_port and the two
    // inet parsers write only on success.
    std::memset(address, 0, sizeof(*address));

    char text[UDPLINK_ADDRESS_TEXT_BYTES];
    // Works on a local copy so terminators can be written over ']' and ':'; input longer than the
    // buffer is cut off.
    std::snprintf(text, sizeof(text), "%s", address_string_in);

    // Bracketed form, e.g. "[::1]:40000": the host sits between the brackets and any port follows
    // the last colon after ']'.
    if (text[0] == '[') {
        char* close = std::strchr(text, ']');
        if (!close) return UDPLINK_ERROR;
        *close = '\0';
        const char* rest = close + 1;
        if (*rest != '\0') {
            const char* colon = std::strrchr(rest, ':');
            if (!colon || !parse_port(colon + 1, &address->port)) return UDPLINK_ERROR;
        }
        if (parse_ipv6(text + 1, address)) return UDPLINK_OK;
        std::memset(address, 0, sizeof(*address));
        return UDPLINK_ERROR;
    }

    // Unbracketed IPv6 is tried before splitting on ':', because its groups are colon-separated;
    // "::1" parses here with port 0.
    if (parse_ipv6(text, address)) return UDPLINK_OK;

    char* colon = std::strrchr(text, ':');
    if (colon) {
        if (!parse_port(colon + 1, &address->port)) return UDPLINK_ERROR;
        *colon = '\0';
    }
    if (parse_ipv4(text, address)) return UDPLINK_OK;
    std::memset(address, 0, sizeof(*address));
    return UDPLINK_ERROR;
}

// Port 0 prints as the bare address, so a port-less parse round-trips; IPv6 with a port is
// bracketed to match the parser's bracketed form, and any other type prints NONE.
char* udplink_address_to_string(const udplink_address* address, char* buffer) {
    udplink_assert(address);
    udplink_assert(buffer);
    if (address->type == UDPLINK_ADDRESS_IPV6) {
        in6_addr sockaddr6;
        for (int i = 0; i < 8; ++i) {
            sockaddr6.s6_addr[2 * i] = static_cast<uint8_t>(address->data.ipv6[i] >> 8);
            sockaddr6.s6_addr[2 * i + 1] = static_cast<uint8_t>(address->data.ipv6[i]);
        }
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &sockaddr6, text, sizeof(text));
        if (address->port != 0) {
            std::snprintf(buffer, UDPLINK_ADDRESS_TEXT_BYTES, "[%s]:%d", text, address->port);
        } else {
            std::snprintf(buffer, UDPLINK_ADDRESS_TEXT_BYTES, "%s", text);
        }
    } else if (address->type == UDPLINK_ADDRESS_IPV4) {
        const uint8_t* o = address->data.ipv4;
        if (address->port != 0) {
            std::snprintf(buffer, UDPLINK_ADDRESS_TEXT_BYTES, "%d.%d.%d.%d:%d", o[0], o[1], o[2],
                          o[3], address->port);
        } else {
            std::snprintf(buffer, UDPLINK_ADDRESS_TEXT_BYTES, "%d.%d.%d.%d", o[0], o[1], o[2],
                          o[3]);
        }
    } else {
        std::snprintf(buffer, UDPLINK_ADDRESS_TEXT_BYTES, "%s", "NONE");
    }
    return buffer;
}

int udplink_address_equal(const udplink_address* a, const udplink_address* b) {
    udplink_assert(a);
    udplink_assert(b);
    // Type and port must both match; two NONE addresses with equal ports compare equal without
    // looking at the union.
    if (a->type != b->type || a->port != b->port) return 0;
    if (a->type == UDPLINK_ADDRESS_IPV4) {
        return std::memcmp(a->data.ipv4, b->data.ipv4, sizeof(a->data.ipv4)) == 0;
    }
    if (a->type == UDPLINK_ADDRESS_IPV6) {
        return std::memcmp(a->data.ipv6, b->data.ipv6, sizeof(a->data.ipv6)) == 0;
    }
    return 1;
}
