// Network addresses: parsing, printing and comparing.
#pragma once

#include <cstdint>

#define UDPLINK_ADDRESS_NONE 0
#define UDPLINK_ADDRESS_IPV4 1
#define UDPLINK_ADDRESS_IPV6 2

struct udplink_address {
    union {
        uint8_t ipv4[4];   // dotted order, first octet first
        uint16_t ipv6[8];  // host order, most significant group first
    } data;
    uint16_t port;
    uint8_t type;
};

// Returns 1 on success, 0 when the text is no IPv4 or IPv6 address.
int udplink_parse_address(const char* address_string, udplink_address* address);
// Writes into a buffer of UDPLINK_ADDRESS_TEXT_BYTES and returns it.
char* udplink_address_to_string(const udplink_address* address, char* buffer);
int udplink_address_equal(const udplink_address* a, const udplink_address* b);

// The reversed IPv4 byte order switch (off at start); with it on the octets
// are taken out of the system's address value most significant byte first.
void udplink_set_address_byte_order_reversed(int reversed);
int udplink_address_byte_order_reversed();
