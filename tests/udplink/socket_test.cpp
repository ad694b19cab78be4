/*
 * Tests socket creation and address handling over real loopback sockets. It covers binding to port
 * 0, reading when nothing is queued, the reversed address byte-order switch, and the server and
 * client create calls refusing unparsable addresses or a port already in use. Each test creates
 * and destroys its own sockets. Library log output is checked through logged(), which comes from
 * the UdplinkTest fixture.
 */
#include <string>

#include "udplink/udplink_client.h"
#include "udplink/udplink_server.h"
#include "udplink/udplink_socket.h"
#include "udplink_test_support.h"

namespace {

using udplink_test::logged;
using udplink_test::UdplinkTest;

// Adds nothing to UdplinkTest; it only groups these tests under their own name.
class SocketTest : public UdplinkTest {};

TEST_F(SocketTest, PortZeroIsReplacedByTheBoundPort) {
    udplink_address address;
    // Port 0 lets the system choose a free port. Create writes the bound port back into both
    // s.address and the caller's address, as the next two checks require.
    ASSERT_EQ(1, udplink_parse_address("127.0.0.1:0", &address));
    udplink_socket s;
    ASSERT_EQ(UDPLINK_SOCKET_ERROR_NONE, udplink_socket_create(&s, &address, 65536, 65536));
    EXPECT_NE(0, s.address.port);
    EXPECT_EQ(s.address.port, address.port);

    // address now holds the port s is bound to, so this second create must fail at bind, log the
    // IPv4 bind error and leave its handle at -1.
    udplink_socket taken;
    EXPECT_EQ(UDPLINK_SOCKET_ERROR_BIND_IPV4_FAILED,
              udplink_socket_create(&taken, &address, 65536, 65536));
    EXPECT_TRUE(logged("error: failed to bind socket (ipv4)\n"));
    EXPECT_EQ(-1, taken.handle);
    udplink_socket_destroy(&s);
}

TEST_F(SocketTest, NothingWaitingReadsAsZero) {
    udplink_address address;
    // An IPv6 loopback address, so the receive path has to fill in an IPv6 sender.
    udplink_parse_address("[::1]:0", &address);
    udplink_socket s;
    ASSERT_EQ(UDPLINK_SOCKET_ERROR_NONE, udplink_socket_create(&s, &address, 65536, 65536));
    uint8_t buffer[UDPLINK_MAX_PACKET_BYTES];
    udplink_address from;
    // Nothing has been sent yet, so the read returns 0 rather than a length or an error.
    EXPECT_EQ(0, udplink_socket_receive_packet(&s, &from, buffer, sizeof(buffer)));

    // The socket sends to its own bound address, so the next read gets the 2 bytes back with
    // itself as sender.
    udplink_socket_send_packet(&s, &s.address, "hi", 2);
    EXPECT_EQ(2, udplink_socket_receive_packet(&s, &from, buffer, sizeof(buffer)));
    EXPECT_EQ(UDPLINK_ADDRESS_IPV6, from.type);
    EXPECT_EQ(s.address.port, from.port);
    udplink_socket_destroy(&s);
}

// With the reversed switch on, parsing and the socket conversion reverse the
// octets alike, so datagrams still reach the parsed address.
TEST_F(SocketTest, ReversedByteOrderStillReachesTheParsedAddress) {
    udplink_set_address_byte_order_reversed(1);
    udplink_address address;
    udplink_parse_address("127.0.0.1:0", &address);
    // With the switch on, parsing stores the octets in reverse: the leading 127 lands at index 3.
    EXPECT_EQ(127, address.data.ipv4[3]);
    udplink_socket s;
    ASSERT_EQ(UDPLINK_SOCKET_ERROR_NONE, udplink_socket_create(&s, &address, 65536, 65536));
    udplink_address to;
    // Parsed under the same switch as the socket's address, so the target uses the same octet
    // order plus the bound port.
    udplink_parse_address(("127.0.0.1:" + std::to_string(s.address.port)).c_str(), &to);
    udplink_socket_send_packet(&s, &to, "x", 1);
    uint8_t buffer[16];
    udplink_address from;
    EXPECT_EQ(1, udplink_socket_receive_packet(&s, &from, buffer, sizeof(buffer)));
    // The sender read back compares equal to the parsed target, which shows that converting to and
    // from the socket form reverses the same way.
    EXPECT_TRUE(udplink_address_equal(&to, &from));
    udplink_socket_destroy(&s);
    udplink_set_address_byte_order_reversed(0);
}

TEST_F(SocketTest, CreateRefusesBadAddressesAndTakenPorts) {
    udplink_server_config server_config;
    udplink_default_server_config(&server_config);
    udplink_client_config client_config;
    udplink_default_client_config(&client_config);

    EXPECT_EQ(nullptr, udplink_server_create("nowhere", &server_config, 0.0));
    EXPECT_TRUE(logged("error: failed to parse server public address\n"));
    // The second address has an unclosed bracket, and the log line names the second address.
    EXPECT_EQ(nullptr, udplink_server_create_overload("127.0.0.1:0", "[::1", &server_config, 0.0));
    EXPECT_TRUE(logged("error: failed to parse server public address2\n"));
    // Five octets do not parse as an IPv4 address.
    EXPECT_EQ(nullptr, udplink_client_create("0.0.0.0.0", &client_config, 0.0));
    EXPECT_TRUE(logged("error: failed to parse client address\n"));
    EXPECT_EQ(nullptr, udplink_client_create_overload("0.0.0.0", "x", &client_config, 0.0));
    EXPECT_TRUE(logged("error: failed to parse client address2\n"));

    // Bound to port 0; the "listening" log line must report the port actually chosen.
    udplink_server* server = udplink_server_create("127.0.0.1:0", &server_config, 0.0);
    ASSERT_NE(nullptr, server);
    EXPECT_TRUE(logged(
        "server listening on 127.0.0.1:" + std::to_string(udplink_server_get_port(server)) + "\n"));
    std::string same_port = "127.0.0.1:" + std::to_string(udplink_server_get_port(server));
    // That port is already held by the first server, so the second create returns null.
    EXPECT_EQ(nullptr, udplink_server_create(same_port.c_str(), &server_config, 0.0));
    udplink_server_destroy(server);
}

}  // namespace
