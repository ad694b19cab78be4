/*
 * Tests the encryption mapping table, which pairs a peer address with a send key and a receive
 * key. An entry ends at its absolute expire time, or when the time since its last lookup passes
 * its timeout; -1 turns either limit off. Each test resets one heap-allocated manager in SetUp.
 * Tests name entries by small integers, and address_of turns each integer into its own address.
 */
#include <memory>
#include <string>

#include "udplink/udplink_encryption_manager.h"
#include "udplink_test_support.h"

namespace {

using udplink_test::pattern;
using udplink_test::UdplinkTest;

udplink_address address_of(int n) {
    udplink_address address;
    udplink_parse_address(
        ("10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + ":4445").c_str(),
        &address);
    return address;
}

class EncryptionManagerTest : public UdplinkTest {
  protected:
    void SetUp() override {
        UdplinkTest::SetUp();
        udplink_encryption_manager_reset(manager.get());
    }
    int add(int n, double time, double expire_time, int timeout, uint8_t key_start = 1) {
        udplink_address address = address_of(n);
        auto send = pattern(32, key_start);
        // The receive key starts 100 above the send key, so the two keys can be told apart. A
        // key_start of 50 gives a send key starting at 50 and a receive key starting at 150.
        auto receive = pattern(32, static_cast<uint8_t>(key_start + 100));
        return udplink_encryption_manager_add_encryption_mapping(
            manager.get(), &address, send.data(), receive.data(), time, expire_time, timeout);
    }
    int find(int n, double time) {
        udplink_address address = address_of(n);
        return udplink_encryption_manager_find_encryption_mapping(manager.get(), &address, time);
    }
    std::unique_ptr<udplink_encryption_manager> manager =
        std::make_unique<udplink_encryption_manager>();
};

TEST_F(EncryptionManagerTest, MappingsExpireByTimeoutSinceLastAccessOrByExpireTime) {
    ASSERT_EQ(1, add(0, 10.0, 15.0, 5));
    EXPECT_EQ(0, find(0, 15.0));   // expire time is not yet past
    EXPECT_EQ(-1, find(0, 15.5));  // past its expire time

    ASSERT_EQ(1, add(1, 10.0, -1.0, 5));
    // Each successful find resets the idle clock, so after the lookup at 14.0 the entry lasts
    // until 19.0 rather than 15.0.
    EXPECT_EQ(1, find(1, 14.0));  // access refreshes the timeout
    EXPECT_EQ(1, find(1, 19.0));
    // The last access was at 19.0, and with the 5 second timeout it expires after 24.0.
    EXPECT_EQ(-1, find(1, 24.5));

    ASSERT_EQ(1, add(2, 10.0, -1.0, -1));
    EXPECT_EQ(2, find(2, 1e9));  // no timeout, no expiry
}

TEST_F(EncryptionManagerTest, AddingAgainOverwritesTheKeysOfALiveMapping) {
    ASSERT_EQ(1, add(7, 1.0, -1.0, 5, 1));
    ASSERT_EQ(1, add(7, 2.0, -1.0, 5, 50));
    int index = find(7, 2.0);
    ASSERT_EQ(0, index);
    EXPECT_EQ(50, udplink_encryption_manager_get_send_key(manager.get(), index)[0]);
    EXPECT_EQ(150, udplink_encryption_manager_get_receive_key(manager.get(), index)[0]);
    EXPECT_EQ(1, manager->num_encryption_mappings);
}

TEST_F(EncryptionManagerTest, FullTableRefusesUntilAMappingExpires) {
    for (int i = 0; i < UDPLINK_MAX_ENCRYPTION_MAPPINGS; ++i) {
        // Only entry 100 has an expire time (2.0); every other entry lives forever, so entry 100
        // is the only slot that can free up.
        ASSERT_EQ(1, add(i, 1.0, i == 100 ? 2.0 : -1.0, -1)) << i;
    }
    // At 1.5 nothing has expired yet, so the full table refuses with 0.
    EXPECT_EQ(0, add(5000, 1.5, -1.0, -1));
    EXPECT_EQ(1, add(5000, 3.0, -1.0, -1));  // takes the expired entry 100
    EXPECT_EQ(100, find(5000, 3.0));
}

TEST_F(EncryptionManagerTest, RemovingTheLastShrinksPastTrailingFreeAndExpiredEntries) {
    add(0, 1.0, -1.0, -1);
    add(1, 1.0, 2.0, -1);  // expires at 2
    add(2, 1.0, -1.0, -1);
    add(3, 1.0, -1.0, -1);
    udplink_address third = address_of(2);
    // Removing a middle entry leaves the count at 4, because only trailing entries are trimmed.
    EXPECT_EQ(1, udplink_encryption_manager_remove_encryption_mapping(manager.get(), &third, 5.0));
    EXPECT_EQ(4, manager->num_encryption_mappings);
    udplink_address fourth = address_of(3);
    EXPECT_EQ(1, udplink_encryption_manager_remove_encryption_mapping(manager.get(), &fourth, 5.0));
    // At time 5.0, index 2 is already free and index 1 expired at 2.0, so removing index 3 trims
    // all three and leaves only index 0.
    EXPECT_EQ(1, manager->num_encryption_mappings);
    EXPECT_EQ(nullptr, udplink_encryption_manager_get_send_key(manager.get(), 1));
    // The address was already removed, so a second removal reports 0.
    EXPECT_EQ(0, udplink_encryption_manager_remove_encryption_mapping(manager.get(), &fourth, 5.0));
}

}  // namespace
