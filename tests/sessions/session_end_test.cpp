#include "sessions/session_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "accounting_fixture.h"
#include "session_slot.h"

namespace {

// The one read of a client's counters for its Stop: its two sets.
const char* const FINAL_READ = "ipset restore";

class SessionEndTest : public AccountingFixture {
  protected:
    // A session with bases 100 and 50 whose last pass counted 1000 bytes
    // down and 200 up, a second after its login.
    SlotId counted_session() {
        const SlotId slot = *log_in("10.200.0.10", 3600, 0, "2048kbit", "1024kbit", 100, 50);
        counters("10.200.0.10", 1000, 200);
        pass_after();
        EXPECT_EQ(1100u, slot_now(slot).download_total);
        sent(100);
        calls();
        fake.clear();
        return slot;
    }
};

// Traffic after the last pass, and the time since, are in the Stop: the
// counters are read once more right before the rules go.
TEST_F(SessionEndTest, TheStopCountsWhatNoPassSaw) {
    const struct {
        const char* name;
        ScriptedResult read;
        uint32_t download, upload;  // in the Stop
    } cases[] = {
        {"read after traffic",
         {0, set_listing({{"10.200.0.10", 5000}}, {{"10.200.0.10", 700}})},
         5100,
         750},
        {"ipset cannot start", {0, "", false, true}, 1100, 250},
        {"the upload element is gone", {0, set_listing({{"10.200.0.10", 5000}}, {})}, 1100, 250},
        // The read is not this session's: counters only grow.
        {"counters below the reported ones",
         {0, set_listing({{"10.200.0.10", 400}}, {{"10.200.0.10", 700}})},
         1100,
         750},
    };
    for (const auto& c : cases) {
        SetUp();
        const SlotId slot = counted_session();
        fake.rescript(FINAL_READ, c.read);
        fake.monotonic += 3000;
        ASSERT_TRUE(session_end(slot, radius_build_acct_stop_logout)) << c.name;
        const std::vector<AcctPacket> packets = sent();
        ASSERT_EQ(1u, packets.size()) << c.name;
        EXPECT_EQ(2u, packets[0].number(ACCT_STATUS_TYPE)) << c.name;
        EXPECT_EQ(c.download, packets[0].number(ACCT_OUTPUT_OCTETS)) << c.name;
        EXPECT_EQ(c.upload, packets[0].number(ACCT_INPUT_OCTETS)) << c.name;
        EXPECT_EQ(4u, packets[0].number(ACCT_SESSION_TIME)) << c.name << ": 1 s counted, 3 since";
        // Read, then removed.
        const std::vector<std::string> commands = fake.commands();
        const auto read = std::find(commands.begin(), commands.end(), FINAL_READ);
        const auto removal = std::find(commands.begin(), commands.end(), "ipset -exist restore");
        EXPECT_TRUE(read < removal && removal != commands.end()) << c.name;
        EXPECT_EQ(std::vector<std::string>{"remove 10.200.0.10 2048kbit 1024kbit"}, calls())
            << c.name;
    }
}

// Every end of a session active here counts to the end: the pass's own
// ends, a lease of its address to another device, a new login at its
// address; a session another access point took over reports its last
// bytes and seconds here for its Stop.
TEST_F(SessionEndTest, EveryEndReadsTheCountersOnceMore) {
    const std::string read_after_traffic =
        set_listing({{"10.200.0.10", 5000}}, {{"10.200.0.10", 700}});
    // Each ends the session 3 s after the last pass.
    const struct {
        const char* name;
        std::function<void(SlotId)> end;
        uint32_t cause;
    } cases[] = {
        {"time used up in a pass",
         [&](SlotId slot) {
             session_update(slot, [](Session& s) { s.remaining_time = 3; });
             // Its listing still shows the counters of the last one.
             pass_after(3);
         },
         RADIUS_CAUSE_SESSION_TIMEOUT},
        {"its address leased to another device",
         [&](SlotId slot) {
             fake.monotonic += 3000;
             session_vacate(slot, "02-00-00-00-09-09");
         },
         RADIUS_CAUSE_LOST_CARRIER},
        {"a new login of its MAC at its address",
         [&](SlotId) {
             fake.monotonic += 3000;
             session_login_replacing("ann", "10.200.0.10", "02-00-00-00-01-01", "2048kbit",
                                     "1024kbit", 0, 0, "N/A");
         },
         RADIUS_CAUSE_USER_REQUEST},
    };
    for (const auto& c : cases) {
        SetUp();
        const SlotId slot = counted_session();
        fake.rescript(FINAL_READ, ScriptedResult{0, read_after_traffic});
        c.end(slot);
        const std::vector<AcctPacket> packets = sent();
        ASSERT_FALSE(packets.empty()) << c.name;
        EXPECT_EQ(c.cause, packets[0].number(ACCT_TERMINATE_CAUSE)) << c.name;
        EXPECT_EQ(5100u, packets[0].number(ACCT_OUTPUT_OCTETS)) << c.name;
        EXPECT_EQ(750u, packets[0].number(ACCT_INPUT_OCTETS)) << c.name;
        EXPECT_EQ(4u, packets[0].number(ACCT_SESSION_TIME)) << c.name;
    }

    SetUp();
    const SlotId slot = counted_session();
    fake.rescript(FINAL_READ, ScriptedResult{0, read_after_traffic});
    fake.monotonic += 3000;
    Session given_up = slot_now(slot);
    session_update(slot, [](Session& s) { s.authorised_address = FREE_ADDRESS; });
    given_up.authorised_address = FREE_ADDRESS;
    const Session handed_over = session_hand_over(slot, given_up);
    EXPECT_EQ(5100u, handed_over.download_total);
    EXPECT_EQ(750u, handed_over.upload_total);
    EXPECT_EQ(4, handed_over.time_used);
    EXPECT_EQ(3596, handed_over.remaining_time);
    EXPECT_EQ(std::vector<std::string>{"remove 10.200.0.10 2048kbit 1024kbit"}, calls());
    EXPECT_TRUE(slot_now(slot).in_use) << "held for the other access point";
}

// A session whose client's claim on its address is in doubt loses its
// rules for a while: its bytes up to then stay in its totals, whether it
// ends later (the elements that counted them are gone by then) or its
// rules come back and count from zero.
TEST_F(SessionEndTest, SuspendedRulesKeepTheBytesCountedUpToThem) {
    const std::string read_after_traffic =
        set_listing({{"10.200.0.10", 5000}}, {{"10.200.0.10", 700}});
    const SlotId slot = counted_session();
    const std::optional<std::string> id = slot_now(slot).accounting_session_id;
    fake.rescript(FINAL_READ, ScriptedResult{0, read_after_traffic});
    ASSERT_TRUE(session_suspend_rules(slot, id));
    EXPECT_EQ(std::vector<std::string>{"remove 10.200.0.10 2048kbit 1024kbit"}, calls());
    EXPECT_EQ(5100u, slot_now(slot).download_total);
    EXPECT_EQ(750u, slot_now(slot).upload_total);

    fake.rescript(FINAL_READ, ScriptedResult{0, set_listing({}, {})});
    ASSERT_TRUE(session_end(slot, radius_build_acct_stop_address_lost));
    const std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(5100u, packets[0].number(ACCT_OUTPUT_OCTETS));
    EXPECT_EQ(750u, packets[0].number(ACCT_INPUT_OCTETS));

    SetUp();
    const SlotId kept = counted_session();
    fake.rescript(FINAL_READ, ScriptedResult{0, read_after_traffic});
    ASSERT_TRUE(session_suspend_rules(kept, slot_now(kept).accounting_session_id));
    // Its rules came back: their counters start from zero.
    counters("10.200.0.10", 300, 20);
    pass_after();
    EXPECT_EQ(5400u, slot_now(kept).download_total);
    EXPECT_EQ(770u, slot_now(kept).upload_total);
    EXPECT_FALSE(session_suspend_rules(kept, std::string("another session")));
}

}  // namespace
