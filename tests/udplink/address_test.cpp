/*
 * Checks the udplink address parser and printer: which texts parse into IPv4 or IPv6 with an
 * optional port, how octets and groups are stored, that equality looks at type, port and address,
 * and how the global byte-order switch changes printing. A failed parse leaves the address with
 * type NONE and port 0, which prints as "NONE".
 */
#include <cstring>
#include <string>

#include "udplink/udplink_address.h"
#include "udplink_test_support.h"

namespace {

using udplink_test::UdplinkTest;

struct ParseCase {
    const char* text;
    int ok;
    uint8_t type;
    uint16_t port;
    const char* printed;
};

class AddressTest : public UdplinkTest {};

TEST_F(AddressTest, ParsesAndPrintsEveryForm) {
    // Brackets are needed to give an IPv6 address a port, and a bracketed address with no port
    // prints without brackets. An empty port, a port over 65535, stray characters, a missing
    // closing bracket and an IPv4 address in brackets are all refused.
    const ParseCase cases[] = {
        {"127.0.0.1", 1, UDPLINK_ADDRESS_IPV4, 0, "127.0.0.1"},
        {"10.200.0.1:4445", 1, UDPLINK_ADDRESS_IPV4, 4445, "10.200.0.1:4445"},
        {"192.168.55.1:65535", 1, UDPLINK_ADDRESS_IPV4, 65535, "192.168.55.1:65535"},
        {"[::1]:4445", 1, UDPLINK_ADDRESS_IPV6, 4445, "[::1]:4445"},
        {"[fe80::1:2]", 1, UDPLINK_ADDRESS_IPV6, 0, "fe80::1:2"},
        {"::1", 1, UDPLINK_ADDRESS_IPV6, 0, "::1"},
        {"2001:db8::ff00:42:8329", 1, UDPLINK_ADDRESS_IPV6, 0, "2001:db8::ff00:42:8329"},
        {"0.0.0.0", 1, UDPLINK_ADDRESS_IPV4, 0, "0.0.0.0"},
        {"", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"localhost:4445", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"1.2.3.4:", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"1.2.3.4:65536", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"1.2.3.4:44x5", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"1.2.3.256", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"[::1", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"[::1]4445", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
        {"[1.2.3.4]:80", 0, UDPLINK_ADDRESS_NONE, 0, "NONE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        udplink_address address;
        EXPECT_EQ(c.ok, udplink_parse_address(c.text, &address));
        // Checked on failure too, since a refused text must still leave type NONE and port 0.
        EXPECT_EQ(c.type, address.type);
        EXPECT_EQ(c.port, address.port);
        char buffer[UDPLINK_ADDRESS_TEXT_BYTES];
        EXPECT_STREQ(c.printed, udplink_address_to_string(&address, buffer));
    }
}

TEST_F(AddressTest, StoresOctetsInDottedOrderAndGroupsMostSignificantFirst) {
    udplink_address v4;
    ASSERT_EQ(1, udplink_parse_address("10.200.1.2:7", &v4));
    EXPECT_EQ(10, v4.data.ipv4[0]);
    EXPECT_EQ(200, v4.data.ipv4[1]);
    EXPECT_EQ(1, v4.data.ipv4[2]);
    EXPECT_EQ(2, v4.data.ipv4[3]);

    udplink_address v6;
    ASSERT_EQ(1, udplink_parse_address("[2001:db8::1]:9", &v6));
    EXPECT_EQ(0x2001, v6.data.ipv6[0]);
    // Groups are stored as 16-bit numbers with the first group at index 0, so "db8" is 0x0db8 and
    // the group after "::" lands at index 7.
    EXPECT_EQ(0x0db8, v6.data.ipv6[1]);
    EXPECT_EQ(0x0001, v6.data.ipv6[7]);
}

TEST_F(AddressTest, OverlongTextIsCutAndRefused) {
    // 410 characters in all; the valid address at the front must not rescue the text.
    std::string text = "1.2.3.4:80" + std::string(400, ' ');
    udplink_address address;
    EXPECT_EQ(0, udplink_parse_address(text.c_str(), &address));
}

TEST_F(AddressTest, EqualityComparesTypePortAndEveryOctet) {
    udplink_address a, b, c, d, e;
    udplink_parse_address("1.2.3.4:5", &a);
    udplink_parse_address("1.2.3.4:5", &b);
    udplink_parse_address("1.2.3.4:6", &c);
    udplink_parse_address("1.2.3.5:5", &d);
    udplink_parse_address("[::1]:5", &e);
    EXPECT_TRUE(udplink_address_equal(&a, &b));
    EXPECT_FALSE(udplink_address_equal(&a, &c));
    EXPECT_FALSE(udplink_address_equal(&a, &d));
    // An IPv6 address with the same port differs from an IPv4 one.
    EXPECT_FALSE(udplink_address_equal(&a, &e));
}

// The controller's start-up test: print a parsed address back and compare.
TEST_F(AddressTest, PrintedAddressMatchesSoReversedSwitchStaysOff) {
    ASSERT_EQ(0, udplink_address_byte_order_reversed());
    udplink_address address;
    char buffer[UDPLINK_ADDRESS_TEXT_BYTES];
    ASSERT_EQ(1, udplink_parse_address("192.168.1.20", &address));
    EXPECT_STREQ("192.168.1.20", udplink_address_to_string(&address, buffer));

    // The switch is global, so it is turned back off at the end to leave later tests with the
    // default order.
    udplink_set_address_byte_order_reversed(1);
    ASSERT_EQ(1, udplink_parse_address("192.168.1.20", &address));
    // With the switch on, the four octets print in reverse order.
    EXPECT_STREQ("20.1.168.192", udplink_address_to_string(&address, buffer));
    udplink_set_address_byte_order_reversed(0);
}

}  // namespace
