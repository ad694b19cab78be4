/*
 * Checks the session table: how preallocation lays out LAN and guest slots for each memory class,
 * how lookups by address and MAC choose a slot, which slots count as active, and that logins and
 * snapshots stay consistent across threads. Each test starts from a table emptied in SetUp, with a
 * RecordingEnv installed for the fixture's lifetime, and reads slots only through copies.
 */
#include "sessions/session_table.h"

#include <gtest/gtest.h>

#include <thread>

#include "recording_env.h"
#include "sessions/session_login.h"
#include "sessions/session_slots.h"
#include "session_slot.h"

namespace {

// Formats a mark the way the table is expected to store it, with "%#zx", so 10 gives "0xa"; 24
// bytes hold "0x", sixteen hex digits and the terminator.
std::string format_marks(size_t number) {
    char text[24];
    snprintf(text, sizeof text, "%#zx", number);
    return text;
}

class SessionTableTest : public ::testing::Test {
  protected:
    // Clears the table so slots left over from an earlier test cannot affect counts or lookups.
    void SetUp() override { session_table_clear(); }
    // Declared before scoped so it is built first and outlives the ScopedEnv that points at it.
    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

struct SlotCase {
    LanClass size;
    size_t lan_slots;
    const char* first_lan;
    const char* last_lan;
};

TEST_F(SessionTableTest, PreallocationFollowsMemoryClassThenGuestNetworks) {
    for (SlotCase c : {SlotCase{LanClass::small, 254, "10.200.0.2", "10.200.0.255"},
                       SlotCase{LanClass::middle, 1022, "10.200.0.1", "10.200.3.254"},
                       SlotCase{LanClass::large, 16382, "10.200.0.1", "10.200.63.254"}}) {
        session_table_clear();
        // Three guest networks of 254 slots each follow the LAN slots, so small gives 254 + 762 =
        // 1016.
        EXPECT_EQ(c.lan_slots + 3 * 254, session_table_preallocate(c.size));
        std::vector<Session> slots;
        for (uint32_t i = 0; i < session_table_size(); ++i) slots.push_back(slot_now(SlotId{i}));
        ASSERT_EQ(c.lan_slots + 762, slots.size());
        EXPECT_EQ(c.first_lan, slots.front().address);
        // Marks count up per slot from 10 for download and 17000 for upload; 17000 is 0x4268, so
        // the first slot carries "0xa" and "0x4268".
        EXPECT_EQ("0xa", slots.front().download_mark);
        EXPECT_EQ("0x4268", slots.front().upload_mark);
        EXPECT_EQ(c.last_lan, slots[c.lan_slots - 1].address);
        const Session& guest = slots[c.lan_slots];
        EXPECT_EQ("192.168.55.2", guest.address);
        // The first guest slot continues the LAN numbering: for small, download 10 + 254 and
        // upload 17000 + 254.
        EXPECT_EQ(format_marks(10 + c.lan_slots), guest.download_mark);
        EXPECT_EQ(format_marks(17000 + c.lan_slots), guest.upload_mark);
        EXPECT_EQ("192.168.57.255", slots.back().address);
        EXPECT_EQ(0xc0a839ffu, slots.back().address_number);
        EXPECT_EQ(FREE_MAC, slots.back().mac);
        EXPECT_EQ(FREE_ADDRESS, slots.back().authorised_address);
        // The fake's monotonic clock is in milliseconds and starts at 5000000, so a fresh slot
        // records 5000.
        EXPECT_EQ(fake.monotonic / 1000, slots.back().last_accounting_time);
    }
}

TEST_F(SessionTableTest, LookupsReturnFirstMatchAndNeverTheFreeAddress) {
    session_table_preallocate(LanClass::small);
    std::optional<SlotId> first = session_find_by_ip("10.200.0.2");
    ASSERT_TRUE(first);
    // Every fresh slot carries FREE_MAC, so a MAC lookup returns the same first slot as the
    // address lookup.
    EXPECT_EQ(first, session_find_by_mac(FREE_MAC));
    EXPECT_FALSE(session_find_by_ip(FREE_ADDRESS));
    EXPECT_FALSE(session_find_by_ip("10.200.1.2"));
    EXPECT_FALSE(session_find_by_mac("AA-BB-CC-DD-EE-FF"));

    session_login("ann", "10.200.0.2", "10.200.0.2", "AA-BB-CC-DD-EE-FF", "1024kbit", "512kbit", 0,
                  0, 0, 0, "N/A");
    EXPECT_EQ(first, session_find_by_mac("AA-BB-CC-DD-EE-FF"));
    EXPECT_EQ(session_find_by_ip("10.200.0.3"), session_find_by_mac(FREE_MAC));
    EXPECT_EQ(session_find_by_ip("10.200.0.3"), session_find_unused());
}

TEST_F(SessionTableTest, ActiveCopiesHoldOnlyAuthorisedSlotsInUse) {
    session_table_preallocate(LanClass::small);
    session_login("ann", "10.200.0.9", "10.200.0.9", "AA-BB-CC-DD-EE-01", "1024kbit", "512kbit", 0,
                  0, 0, 0, "N/A");
    // bob is adopted rather than logged in, and the test expects his slot to be left out of the
    // active copies.
    session_adopt("bob", "10.200.0.7", "AA-BB-CC-DD-EE-02", "1024kbit", "512kbit", 0, 0, 0, 0,
                  "N/A");
    std::vector<Session> active = session_active_copies();
    ASSERT_EQ(1u, active.size());
    EXPECT_EQ("ann", active[0].user_name);
}

TEST_F(SessionTableTest, SlotNeedsADottedQuad) {
    EXPECT_FALSE(session_slot_new("10.200.0"));
    // A refused address adds no slot to the emptied table.
    EXPECT_EQ(0u, session_table_size());
}

TEST_F(SessionTableTest, ConcurrentLoginsAndSnapshotsStayConsistent) {
    session_table_preallocate(LanClass::small);
    // Logs in and resets the same slot 200 times while the main thread keeps taking snapshots.
    std::thread writer([] {
        for (int round = 0; round < 200; ++round) {
            std::optional<SlotId> slot =
                session_login("ann", "10.200.0.5", "10.200.0.5", "AA-BB-CC-DD-EE-05", "2048kbit",
                              "1024kbit", 0, 0, 60, 0, "N/A");
            session_reset(slot);
        }
    });
    for (int round = 0; round < 200; ++round) {
        // Any copy seen must show the writer's MAC and rate together; a copy with one field set
        // and the other not would mean a slot was read half written.
        for (const Session& copy : session_active_copies()) {
            EXPECT_EQ("AA-BB-CC-DD-EE-05", copy.mac);
            EXPECT_EQ("2048kbit", copy.download_rate.value_or(""));
        }
    }
    writer.join();
    // Each login is followed by a reset, so once the writer has finished nothing is active.
    EXPECT_TRUE(session_active_copies().empty());
}

}  // namespace
