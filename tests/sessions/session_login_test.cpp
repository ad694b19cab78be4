/*
 * Tests session login and the slot table. session_login fills the preallocated slot of an address
 * with rates, quota, times and an accounting id, session_reset frees a slot, and session_adopt
 * places a session for a client whose address may already be held. Each test clears the table,
 * preallocates the small LAN class and sets max_inactive_time to 600, where a login's idle
 * countdown starts. It runs on a recording fake environment whose wall and monotonic clocks the
 * checks read. session_copy and slot_now read a slot's session back so it can be compared field by
 * field.
 */
#include "sessions/session_login.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/daemon_state.h"
#include "recording_env.h"
#include "sessions/session_slots.h"
#include "sessions/session_table.h"
#include "session_slot.h"

namespace {

class SessionLoginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_table_clear();
        session_table_preallocate(LanClass::small);
        daemon_state().max_inactive_time = 600;
    }
    // max_inactive_time lives in the shared daemon state, so TearDown puts 900 back for whatever
    // runs next.
    void TearDown() override { daemon_state().max_inactive_time = 900; }

    // Logs ann in at address with that same address authorised, a fixed MAC, bases 0 and device
    // Android; time 0, the default, gives unlimited time.
    std::optional<SlotId> login(const std::string& address, const std::string& down,
                                const std::string& up, uint64_t quota, int32_t time = 0) {
        return session_login("ann", address, address, "AA-BB-CC-DD-EE-FF", down, up, 0, 0, time,
                             quota, "Android");
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(SessionLoginTest, AddressWithoutSlotChangesNothing) {
    EXPECT_FALSE(login("10.200.1.7", "1024kbit", "512kbit", 0));
    EXPECT_FALSE(login("192.168.58.2", "1024kbit", "512kbit", 0));
    EXPECT_TRUE(session_active_copies().empty());
    EXPECT_FALSE(session_find_by_mac("AA-BB-CC-DD-EE-FF"));
}

// want_down and want_up are the rate strings the slot keeps, and down_value and up_value the
// numbers it keeps for them. no_quota is 1 in each case whose quota is 0.
struct RateCase {
    const char* down;
    const char* up;
    uint64_t quota;
    const char* want_down;
    const char* want_up;
    int32_t down_value;
    int32_t up_value;
    int no_quota;
};

// A quota of at most 1048576 bytes slows both directions to 512kbit: 1048576 does, while 1048577
// keeps 2048kbit. Units become kbit: "2M" and "1mbit" give 2000kbit and 1000kbit, a bare "8000"
// gives 8kbit, and "100Gbit" gives 100000000kbit, whose number is held at INT32_MAX. Without a
// quota the number is the kbit count times 1024, so 2048kbit gives 2097152.
TEST_F(SessionLoginTest, RateValuesAndNearQuotaSlowdown) {
    const RateCase cases[] = {
        {"2048kbit", "2048kbit", 1000000, "512kbit", "512kbit", 524288, 524288, 0},
        {"2048kbit", "2048kbit", 1048576, "512kbit", "512kbit", 524288, 524288, 0},
        {"2048kbit", "2048kbit", 1048577, "2048kbit", "2048kbit", 262144, 262144, 0},
        {"2048kbit", "1024kbit", 0, "2048kbit", "1024kbit", 2097152, 1048576, 1},
        // A peer or an older backup may carry any unit: the session keeps kbit.
        {"2M", "1mbit", 0, "2000kbit", "1000kbit", 2048000, 1024000, 1},
        {"2mbit", "2mbit", 1000000, "512kbit", "512kbit", 524288, 524288, 0},
        {"8000", "100Gbit", 0, "8kbit", "100000000kbit", 8192, INT32_MAX, 1},
        // What cannot be read takes speed_limit (here its default, 50 Mbit/s).
        {"abc", "", 0, "50000kbit", "50000kbit", 51200000, 51200000, 1},
        {"99999999999999999999kbit", "1kbit", UINT64_MAX, "50000kbit", "1kbit", 6400000, 128, 0},
    };
    for (const RateCase& c : cases) {
        std::optional<SlotId> slot = login("10.200.0.20", c.down, c.up, c.quota);
        ASSERT_TRUE(slot);
        EXPECT_EQ(c.want_down, slot_now(slot).download_rate.value_or("")) << c.quota;
        EXPECT_EQ(c.want_up, slot_now(slot).upload_rate.value_or("")) << c.quota;
        EXPECT_EQ(c.down_value, slot_now(slot).download_rate_value) << c.quota;
        EXPECT_EQ(c.up_value, slot_now(slot).upload_rate_value) << c.quota;
        EXPECT_EQ(c.no_quota, slot_now(slot).no_quota);
        EXPECT_EQ(c.quota, slot_now(slot).data_quota);
        // The log line is expected only where the download rate fell back to speed_limit, the
        // cases that keep 50000kbit.
        EXPECT_EQ(c.want_down == std::string("50000kbit"),
                  fake.logged_containing("cannot be read: speed_limit shapes the client"))
            << c.down;
        fake.clear();
        session_reset(slot);
    }
}

// A slot holds one session: a login takes a free slot, or the one held for
// the same client's roam (not accounted here), never another session.
TEST_F(SessionLoginTest, LoginNeverOverwritesAnotherSession) {
    const std::string mac = "AA-BB-CC-DD-EE-FF", other = "AA-BB-CC-DD-EE-00";
    // authorised is the address bob's earlier login was given, with FREE_ADDRESS holding the slot
    // for a roam; filled says whether ann's login may take the slot.
    const struct {
        const char* name;
        const char* authorised;  // nullptr: the slot is free
        std::string mac;
        bool filled;
    } cases[] = {
        {"free", nullptr, mac, true},
        {"held for the same client's roam", FREE_ADDRESS, mac, true},
        {"held for another client's roam", FREE_ADDRESS, other, false},
        {"the same client's earlier login", "10.200.0.20", mac, false},
        {"another client's login", "10.200.0.20", other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the slot freed; bob's session is put there first only when
        // authorised is set.
        session_reset(session_find_by_ip("10.200.0.20"));
        std::optional<std::string> before_id;
        if (c.authorised != nullptr) {
            std::optional<SlotId> held = session_login("bob", "10.200.0.20", c.authorised, c.mac,
                                                       "1024kbit", "512kbit", 0, 0, 0, 0, "iOS");
            ASSERT_TRUE(held);
            // before_id lets a refused login be checked for leaving bob's session there as it was,
            // down to its accounting id.
            before_id = session_copy(held)->accounting_session_id;
        }
        std::optional<SlotId> slot = session_login("ann", "10.200.0.20", "10.200.0.20", mac,
                                                   "2048kbit", "1024kbit", 0, 0, 0, 0, "Android");
        const Session after = *session_copy(session_find_by_ip("10.200.0.20"));
        EXPECT_EQ(c.filled, slot.has_value());
        EXPECT_EQ(c.filled ? "ann" : "bob", after.user_name.value_or(""));
        if (!c.filled) {
            EXPECT_EQ(before_id, after.accounting_session_id);
        }
    }
}

// Two sessions with one Acct-Session-Id would be one to the RADIUS server.
TEST_F(SessionLoginTest, AccountingIdsOfOneSecondAllDiffer) {
    // The two random digits run from 20 to 99, exactly 80 values, so 80 ids made in the same
    // second must use each of them once.
    std::set<std::string> ids;
    for (int i = 0; i < 80; i++) ids.insert(session_accounting_id());
    EXPECT_EQ(80u, ids.size());
    for (const std::string& id : ids) EXPECT_EQ("141123221320", id.substr(0, 12));
}

TEST_F(SessionLoginTest, LoginFillsTheSlotFromNow) {
    fake.clock = 1700000000;
    std::optional<SlotId> slot =
        session_login("ann", "10.200.0.20", "10.200.0.20", "AA-BB-CC-DD-EE-FF", "1024kbit",
                      "512kbit", 5000, 7000, 3600, 0, "Android");
    ASSERT_TRUE(slot);
    std::optional<Session> s = session_copy(slot);
    EXPECT_EQ(1, s->in_use);
    EXPECT_TRUE(session_active(*s));
    EXPECT_EQ("ann", s->user_name);
    // The download total starts at the download base given, 5000, not at 0.
    EXPECT_EQ(5000u, s->download_total);
    EXPECT_EQ(5000u, s->download_base);
    EXPECT_EQ(7000u, s->upload_base);
    EXPECT_EQ(1700000000, s->login_time);
    // Elapsed times are measured on the monotonic clock.
    EXPECT_EQ(fake.monotonic / 1000, s->last_accounting_time);
    EXPECT_EQ(fake.monotonic / 1000, s->last_download_sample.tv_sec);
    // The idle countdown starts from max_inactive_time, set to 600 in SetUp.
    EXPECT_EQ(600, s->idle_countdown);
    EXPECT_EQ(3600, s->remaining_time);
    EXPECT_EQ(0, s->unlimited_time);
    EXPECT_EQ("Android", s->device_type);
    // 2023-11-14 22:13:20 UTC, then two random digits 20..99.
    ASSERT_EQ(14u, s->accounting_session_id->size());
    EXPECT_EQ("141123221320", s->accounting_session_id->substr(0, 12));
    int digits = std::stoi(s->accounting_session_id->substr(12));
    EXPECT_GE(digits, 20);
    EXPECT_LE(digits, 99);
}

TEST_F(SessionLoginTest, AccountingIdPadsSingleDigitDaysWithABlank) {
    fake.clock = 1704445200;  // 2024-01-05 09:00:00 UTC
    EXPECT_EQ(" 50124090000", session_accounting_id().substr(0, 12));
}

TEST_F(SessionLoginTest, ResetFreesButKeepsCountersAndMarks) {
    // A time of 0 gives unlimited time, which is checked inside the update.
    std::optional<SlotId> slot = login("10.200.0.20", "1024kbit", "512kbit", 0, 0);
    session_update(*slot, [&](Session& s) {
        s.download_total = 99;
        EXPECT_EQ(1, s.unlimited_time);
    });
    session_reset(slot);
    std::optional<Session> s = session_copy(slot);
    EXPECT_EQ(0, s->in_use);
    EXPECT_FALSE(s->user_name.has_value());
    EXPECT_FALSE(s->download_rate.has_value());
    EXPECT_FALSE(s->accounting_session_id.has_value());
    EXPECT_EQ(FREE_MAC, s->mac);
    EXPECT_EQ(FREE_ADDRESS, s->authorised_address);
    // Reset clears the session's identity, rates and id, but leaves download_total and the slot's
    // download mark as they were.
    EXPECT_EQ(99u, s->download_total);
    EXPECT_EQ("0x1c", s->download_mark);
}

// A first adopt at a free address takes that address's own slot but only holds it: the authorised
// address stays FREE_ADDRESS, so the session is not active.
TEST_F(SessionLoginTest, AdoptPrefersOwnSlotThenMacSlotThenFirstUnused) {
    std::optional<SlotId> own = session_adopt("bob", "10.200.0.30", "AA-00-00-00-00-01", "1024kbit",
                                              "512kbit", 10, 20, 0, 0, "iOS");
    ASSERT_EQ(session_find_by_ip("10.200.0.30"), own);
    EXPECT_EQ(FREE_ADDRESS, session_copy(own)->authorised_address);
    EXPECT_FALSE(session_active(*session_copy(own)));

    // The address is active here for someone else: the MAC's slot is used.
    login("10.200.0.40", "1024kbit", "512kbit", 0);
    std::optional<SlotId> by_mac = session_adopt("bob", "10.200.0.40", "AA-00-00-00-00-01",
                                                 "1024kbit", "512kbit", 0, 0, 0, 0, "iOS");
    EXPECT_EQ(own, by_mac);

    // A new MAC at the busy address, with no slot of its own, gets the first unused slot, here the
    // one of 10.200.0.2.
    std::optional<SlotId> unused = session_adopt("cy", "10.200.0.40", "AA-00-00-00-00-02",
                                                 "1024kbit", "512kbit", 0, 0, 0, 0, "iOS");
    EXPECT_EQ(session_find_by_ip("10.200.0.2"), unused);
}

TEST_F(SessionLoginTest, AdoptFailsWhenEverySlotIsInUse) {
    session_table_clear();
    session_slot_new("10.200.0.2");
    login("10.200.0.2", "1024kbit", "512kbit", 0);
    EXPECT_FALSE(session_adopt("bob", "10.200.0.2", "AA-00-00-00-00-01", "1024kbit", "512kbit", 0,
                               0, 0, 0, "iOS"));
}

}  // namespace
