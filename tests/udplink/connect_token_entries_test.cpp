// Which entry of the server's token memory a new token takes, and when
// there is none to take.
#include <cstring>
#include <memory>
#include <string>

#include "udplink/udplink_server_internal.h"
#include "udplink_test_support.h"

namespace {

using udplink_test::UdplinkTest;

class ConnectTokenEntriesTest : public UdplinkTest {
  protected:
    // Empties the token entries so each test starts with every entry free.
    void SetUp() override {
        UdplinkTest::SetUp();
        udplink_server_reset_connect_token_entries(server.get());
    }
    // Token n, asked for from address n with client id n.
    udplink_address address_of(int n) {
        udplink_address address;
        udplink_parse_address(
            ("10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + ":4445")
                .c_str(),
            &address);
        return address;
    }
    int use(int n, int from, uint64_t expire_timestamp, uint64_t now) {
        uint8_t mac[UDPLINK_MAC_BYTES] = {};
        // Copies n's bytes into the MAC so each token number yields its own distinct MAC.
        std::memcpy(mac, &n, sizeof(n));
        udplink_address address = address_of(from);
        return udplink_server_use_connect_token(server.get(), &address, mac,
                                                static_cast<uint64_t>(n), expire_timestamp, now);
    }
    void connected(int n) {
        udplink_address address = address_of(n);
        udplink_server_connect_token_connected(server.get(), &address, static_cast<uint64_t>(n));
    }
    std::unique_ptr<udplink_server> server = std::make_unique<udplink_server>();
};

TEST_F(ConnectTokenEntriesTest, ConnectedTokensAreKeptUntilTheyExpire) {
    for (int i = 0; i < UDPLINK_MAX_CONNECT_TOKEN_ENTRIES; ++i) {
        ASSERT_EQ(UDPLINK_CONNECT_TOKEN_ACCEPTED, use(i, i, 2000, 1000)) << i;
        connected(i);
    }
    // All entries hold connected tokens that expire at 2000, so at 1000 a new token finds no entry
    // to take.
    EXPECT_EQ(UDPLINK_CONNECT_TOKEN_TABLE_FULL, use(9000, 9000, 2000, 1000));
    EXPECT_EQ(UDPLINK_CONNECT_TOKEN_ALREADY_USED, use(7, 7, 2000, 1000));
    // A used token is refused even when it comes from another address.
    EXPECT_EQ(UDPLINK_CONNECT_TOKEN_ALREADY_USED, use(7, 8, 2000, 1000));
    // Past their expiry the entries are free again.
    EXPECT_EQ(UDPLINK_CONNECT_TOKEN_ACCEPTED, use(9000, 9000, 3000, 2000));
    udplink_address newcomer = address_of(9000);
    EXPECT_EQ(1, udplink_server_connect_token_waiting(server.get(), &newcomer, 9000));
}

TEST_F(ConnectTokenEntriesTest, ANewTokenTakesTheOldestThatNeverConnected) {
    for (int i = 0; i < UDPLINK_MAX_CONNECT_TOKEN_ENTRIES; ++i) {
        server->time = i;
        ASSERT_EQ(UDPLINK_CONNECT_TOKEN_ACCEPTED, use(i, i, 2000, 1000));
        if (i < 10) connected(i);
    }
    // Entries 0 to 9 connected and 10 onward only waiting, stamped with times 0 upward, so the
    // oldest never-connected entry is index 10.
    server->time = 1e6;
    ASSERT_EQ(UDPLINK_CONNECT_TOKEN_ACCEPTED, use(9000, 9000, 2000, 1000));
    EXPECT_EQ(9000u, server->connect_token_entries[10].client_id);
    udplink_address tenth = address_of(10);
    // Index 10 was taken by token 9000, so token 10 no longer waits there; token 11 still does.
    EXPECT_EQ(0, udplink_server_connect_token_waiting(server.get(), &tenth, 10));
    udplink_address eleventh = address_of(11);
    EXPECT_EQ(1, udplink_server_connect_token_waiting(server.get(), &eleventh, 11));
    // A request repeated from the same address keeps its entry fresh.
    server->time = 2e6;
    // Repeating token 11 from its own address refreshes the entry's time, so the next new token
    // skips it and takes index 12.
    ASSERT_EQ(UDPLINK_CONNECT_TOKEN_ACCEPTED, use(11, 11, 2000, 1000));
    ASSERT_EQ(UDPLINK_CONNECT_TOKEN_ACCEPTED, use(9001, 9001, 2000, 1000));
    EXPECT_EQ(9001u, server->connect_token_entries[12].client_id);
}

}  // namespace
