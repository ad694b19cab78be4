// The device events between the access points of a group, against the real
// session table, recorded client-rule calls, a loopback RADIUS accounting
// server and a group whose links record what is sent.
#include "controller/sctrl_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "accounting_fixture.h"
#include "controller/sctrl_broadcast.h"
#include "controller/sctrl_group.h"
#include "controller/sctrl_records.h"
#include "firewall/firewall_mutex.h"
#include "firewall/iptables_backend.h"
#include "sessions/fifo_reader.h"
#include "sessions/roam_wait.h"
#include "sessions/session_end.h"
#include "session_slot.h"

namespace {

// Events naming OWN_WAN_IP are meant for this AP, the value the own_wan_ip hook returns;
// OTHER_WAN_IP names some other AP of the group.
constexpr const char* OWN_WAN_IP = "192.0.2.2";
constexpr const char* OTHER_WAN_IP = "192.0.2.3";
constexpr const char* OWN_MAC = "02-AA-00-00-00-02";
constexpr const char* OTHER_AP_MAC = "02-AA-00-00-00-03";
constexpr const char* ANN_MAC = "02-00-00-00-01-01";  // AccountingFixture::log_in
constexpr const char* BOB_MAC = "02-00-00-00-02-02";

// Status-type and terminate-cause values as read back with number() from the packets the loopback
// server received.
constexpr uint32_t STATUS_START = 1;
constexpr uint32_t STATUS_STOP = 2;
constexpr uint32_t CAUSE_USER_REQUEST = 1;
constexpr uint32_t CAUSE_LOST_CARRIER = 2;
constexpr uint32_t CAUSE_ADMIN_RESET = 6;
constexpr uint32_t CAUSE_ROAMED_AWAY = 18;

// Appends the terminating zero byte. On a parse failure it records the failure and returns an
// empty record, so the test carries on.
SctrlRecord parsed(const std::string& text) {
    std::optional<SctrlRecord> record = sctrl_parse_record(text + std::string(1, '\0'));
    EXPECT_TRUE(record) << text;
    return record.value_or(SctrlRecord{});
}

SctrlRecord parsed(const std::optional<std::string>& text) {
    EXPECT_TRUE(text);
    return parsed(text.value_or(""));
}

// Bob's session as another access point announces it.
SctrlDeviceEvent bob(const std::string& address) {
    SctrlDeviceEvent e;
    e.user_name = "bob";
    e.address = address;
    e.mac = BOB_MAC;
    e.download_rate = "4096kbit";
    e.upload_rate = "2048kbit";
    e.remaining_time = 600;
    e.data_quota = 5000000;
    e.device_type = "iOS";
    return e;
}

// Marks the event as a hand-over to the AP whose WAN IP is given; only the AP named takes it.
SctrlDeviceEvent hand_over(SctrlDeviceEvent e, const std::string& ap_wan_ip) {
    e.ap_wan_ip = ap_wan_ip;
    e.hand_over = 1;
    return e;
}

// The 250 shows up in the handler's log as "250 ms".
SctrlRecord appeared(const std::string& mac, const std::string& ap_wan_ip) {
    return parsed(sctrl_build_appeared(SctrlAppeared{mac, 250, ap_wan_ip}));
}

class DeviceEventsTest : public AccountingFixture {
  protected:
    // controller_active is set so the handlers act. is_master reads the master field,
    // send_to_group fails while linked is false, and forward_to_ap records each target and text.
    void SetUp() override {
        AccountingFixture::SetUp();
        daemon_state().controller_active = 1;
        SctrlGroupHooks group;
        group.is_master = [this] { return master; };
        group.own_wan_ip = [] { return std::string(OWN_WAN_IP); };
        group.own_mac = [] { return std::string(OWN_MAC); };
        group.send_to_group = [this](const std::string& record) {
            if (!linked) return false;
            records.push_back(record);
            return true;
        };
        group.forward_to_ap = [this](const std::string& ap_mac, const std::string& record) {
            forwarded.emplace_back(ap_mac, record);
            return true;
        };
        install_sctrl_group_hooks(group);
        // The router's rules are known from a listing of none on, so that
        // rules put in place are known to stand.
        know_no_rules();
        // The ARP file holds only its header, so no client is found by MAC until arp_entry appends
        // a line.
        arp_table = dir.write("arp",
                              "IP address       HW type     Flags       HW address            "
                              "Mask     Device\n");
        sctrl_set_arp_table_path(arp_table);
    }

    // A fresh iptables backend learns, from a scripted listing of no sets and under the firewall
    // mutex, that no client rules stand; rule calls after this start from that known state.
    void know_no_rules() {
        firewall_backend_install(std::make_unique<IptablesBackend>());
        fake.rescript(COUNTER_LISTING, ScriptedResult{0, set_listing({}, {})});
        std::lock_guard<std::mutex> lock(firewall_mutex());
        client_rules_learn_all();
    }

    // The backend, hooks and real ARP path are restored before the fixture's own teardown.
    void TearDown() override {
        firewall_backend_install(std::make_unique<IptablesBackend>());
        install_sctrl_group_hooks(SctrlGroupHooks{});
        sctrl_set_arp_table_path("/proc/net/arp");
        AccountingFixture::TearDown();
    }

    // Appends a line in the kernel ARP table's column layout; the MAC is written in whatever form
    // the caller gives.
    void arp_entry(const std::string& address, const std::string& arp_mac) {
        std::ofstream(arp_table, std::ios::app)
            << address << "      0x1         0x2         " << arp_mac << "     *        br-lan\n";
    }

    // Records sent to the group since the last call, parsed.
    std::vector<SctrlRecord> group_records() {
        std::vector<SctrlRecord> parsed_records;
        for (const std::string& text : records) parsed_records.push_back(parsed(text));
        records.clear();
        return parsed_records;
    }

    // A copy of the slot at the address; the address must be in the table, as the result is
    // dereferenced.
    Session slot(const std::string& address) { return *session_copy(session_find_by_ip(address)); }

    // The Starts and the Stop (with its cause, 0 for none) sent since the
    // last look, and the types of the records the group was told.
    void expect_accounting_and_records(int starts, uint32_t stop_cause,
                                       const std::vector<int>& told_types) {
        // A longer wait when a Start or Stop is expected, and a short one just to confirm that
        // none arrives.
        const std::vector<AcctPacket> packets = sent(starts + (stop_cause != 0) > 0 ? 300 : 50);
        int sent_starts = 0;
        std::vector<uint32_t> causes;
        for (const AcctPacket& p : packets) {
            if (p.number(ACCT_STATUS_TYPE) == STATUS_START) sent_starts++;
            if (p.number(ACCT_STATUS_TYPE) == STATUS_STOP)
                causes.push_back(p.number(ACCT_TERMINATE_CAUSE));
        }
        EXPECT_EQ(starts, sent_starts);
        EXPECT_EQ(stop_cause == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{stop_cause},
                  causes);
        std::vector<int> told;
        for (const SctrlRecord& r : group_records()) told.push_back(r.type);
        EXPECT_EQ(told_types, told);
    }

    // The client associated here, as the access point's hook reports it.
    void associated(const std::string& mac) {
        // The association event for the MAC at time 0; records it causes are dropped so the test
        // sees only what follows.
        hostapd_event("|" + mac + "|", 0);
        records.clear();
    }

    // master feeds the is_master hook, linked false makes every group send fail, records and
    // forwarded hold what the hooks got.
    bool master = false;
    bool linked = true;
    std::vector<std::string> records;
    std::vector<std::pair<std::string, std::string>> forwarded;
    std::string arp_table;
};

TEST_F(DeviceEventsTest, SendersCarryTheSessionToTheGroup) {
    // Totals go as 0: they belong to this access point's accounting.
    std::optional<SlotId> ann =
        log_in("10.200.0.10", 3600, 7000000, "2048kbit", "1024kbit", 1000, 2000);
    // Login, logout and appeared are sent in this order, so the records are checked by index.
    sctrl_broadcast_login(slot_now(ann));
    sctrl_broadcast_logout(slot_now(ann));
    sctrl_broadcast_appeared(ANN_MAC);
    std::vector<SctrlRecord> sent_records = group_records();
    ASSERT_EQ(3u, sent_records.size());

    SctrlDeviceEvent expected;
    expected.user_name = "ann";
    expected.address = "10.200.0.10";
    expected.mac = ANN_MAC;
    expected.download_rate = "2048kbit";
    expected.upload_rate = "1024kbit";
    expected.remaining_time = 3600;
    expected.data_quota = 7000000;
    expected.device_type = "N/A";
    EXPECT_EQ(SCTRL_TYPE_LOGIN, sent_records[0].type);
    EXPECT_EQ(expected, sctrl_read_device_event(sent_records[0]));
    EXPECT_EQ(SCTRL_TYPE_LOGOUT, sent_records[1].type);
    EXPECT_EQ(expected, sctrl_read_device_event(sent_records[1]));
    EXPECT_EQ(SCTRL_TYPE_APPEARED, sent_records[2].type);
    // The appeared record carries 0 where a remote AP's event carries 250, and this AP's WAN IP.
    EXPECT_EQ((SctrlAppeared{ANN_MAC, 0, OWN_WAN_IP}), sctrl_read_appeared(sent_records[2]));
}

TEST_F(DeviceEventsTest, LogoutIsLoggedEvenWhenNoLinkTakesIt) {
    // The send fails, yet the logout is still logged.
    linked = false;
    sctrl_broadcast_logout(slot_now(log_in("10.200.0.10", 3600, 0)));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(fake.logged_containing("BROADCAST TO ALL LOGOUT AND DELETE USER:ann MAC:" +
                                       std::string(ANN_MAC)));
}

// With no WAN IP of its own, this AP announces no appeared event.
TEST_F(DeviceEventsTest, NoAppearedEventWithoutAnOwnWanIp) {
    SctrlGroupHooks group = sctrl_group_hooks();
    group.own_wan_ip = [] { return std::string(); };
    install_sctrl_group_hooks(group);
    sctrl_broadcast_appeared(ANN_MAC);
    EXPECT_TRUE(records.empty());
}

// Bob logged in with another access point.
void bob_active_here(const std::string& address) {
    // Authorised address equal to the address makes Bob active here, with 1024/512 kbit rates.
    session_login("bob", address, address, BOB_MAC, "1024kbit", "512kbit", 0, 0, 60, 0, "iOS");
}

TEST_F(DeviceEventsTest, LoginElsewhereMakesTheAddressReadyWhenItCan) {
    struct Case {
        const char* name;
        std::function<void()> before;
        const char* address;     // announced for Bob
        bool ready;              // the address's slot holds Bob elsewhere
        const char* ended_here;  // Bob's session here that ends first
    };
    const Case cases[] = {
        {"free address", [] {}, "10.200.0.20", true, nullptr},
        {"address active for another client", [this] { log_in("10.200.0.20", 3600, 0); },
         "10.200.0.20", false, nullptr},
        {"address outside the table", [] {}, "10.9.9.9", false, nullptr},
        {"client active here at that address", [] { bob_active_here("10.200.0.20"); },
         "10.200.0.20", true, "10.200.0.20"},
        {"client active here at another address", [] { bob_active_here("10.200.0.30"); },
         "10.200.0.20", true, "10.200.0.30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Table, rule calls and logs are cleared per case, so each case's checks see only its own
        // effects.
        session_table_clear();
        session_table_preallocate(LanClass::small);
        c.before();
        calls();
        fake.clear();
        // Kept so a refused login can be shown to leave the holder's accounting id and
        // authorisation untouched.
        const std::optional<Session> previous = session_copy(session_find_by_ip(c.address));

        sctrl_on_login(parsed(sctrl_build_login(bob(c.address))));

        std::vector<std::string> expected_calls;
        // If Bob was active here, he gets one Stop with cause roamed-away and his old rules
        // removed at his old 1024/512 rates, whichever address he had.
        const std::vector<AcctPacket> packets = sent(c.ended_here ? 300 : 50);
        if (c.ended_here) {
            ASSERT_EQ(1u, packets.size());
            EXPECT_EQ(STATUS_STOP, packets[0].number(ACCT_STATUS_TYPE));
            EXPECT_EQ(CAUSE_ROAMED_AWAY, packets[0].number(ACCT_TERMINATE_CAUSE));
            EXPECT_EQ("bob", packets[0].text(1));
            expected_calls.push_back(std::string("remove ") + c.ended_here + " 1024kbit 512kbit");
            if (std::string(c.ended_here) != c.address) {
                EXPECT_EQ(0, slot(c.ended_here).in_use);
            }
        } else {
            EXPECT_TRUE(packets.empty());
        }
        const std::string announced = std::string(" - USER:bob MAC:") + BOB_MAC +
                                      " LOGED ON OTHER ROUTER WITH IP:" + c.address;
        // A ready slot is in use but not authorised here (FREE_ADDRESS). It holds Bob's MAC and
        // the announced limits, and its rules are removed and added at the announced rates.
        if (c.ready) {
            const Session ready = slot(c.address);
            EXPECT_EQ(1, ready.in_use);
            EXPECT_EQ(FREE_ADDRESS, ready.authorised_address);
            EXPECT_EQ(BOB_MAC, ready.mac);
            EXPECT_EQ(600, ready.remaining_time);
            EXPECT_EQ(5000000u, ready.data_quota);
            expected_calls.push_back(std::string("remove ") + c.address + " 4096kbit 2048kbit");
            expected_calls.push_back(std::string("add ") + c.address + " 4096kbit 2048kbit");
            EXPECT_TRUE(fake.logged_containing("READY ACCEPT DEVICE" + announced));
        } else {
            if (previous) {
                const Session after = slot(c.address);
                EXPECT_EQ(previous->accounting_session_id, after.accounting_session_id);
                EXPECT_EQ(previous->authorised_address, after.authorised_address);
            }
            EXPECT_TRUE(
                fake.logged_containing("UNSUCCESSFUL TO ADD READY ACCEPT DEVICE" + announced));
        }
        EXPECT_EQ(expected_calls, calls());
        EXPECT_TRUE(records.empty()) << "the group is not told of the local end";
    }
}

// Bob is held for another AP and has rules from his association. Hand-overs naming another AP or
// none change nothing: same accounting id, not active, no packets.
TEST_F(DeviceEventsTest, HandOverIsTakenOnlyByTheAccessPointItNames) {
    session_adopt("bob", "10.200.0.20", BOB_MAC, "4096kbit", "2048kbit", 0, 0, 600, 5000000, "iOS");
    const Session held = slot("10.200.0.20");
    associated(BOB_MAC);
    calls();

    sctrl_on_active(parsed(sctrl_build_active(hand_over(bob("10.200.0.20"), OTHER_WAN_IP))));
    sctrl_on_active(parsed(sctrl_build_active(hand_over(bob("10.200.0.20"), ""))));
    EXPECT_EQ(held.accounting_session_id, slot("10.200.0.20").accounting_session_id);
    EXPECT_FALSE(session_active(slot("10.200.0.20")));
    EXPECT_TRUE(sent(100).empty());

    // Named here: logged in with the limits that were left, its rules
    // already in place since it associated.
    SctrlDeviceEvent left = bob("10.200.0.20");
    left.remaining_time = 420;
    left.data_quota = 3000000;
    // Named here, the slot becomes active with the limits carried (420 s, 3000000), zero totals
    // and one Start carrying the slot's accounting id. No rule calls are needed, as the
    // association already added them.
    sctrl_on_active(parsed(sctrl_build_active(hand_over(left, OWN_WAN_IP))));
    const Session taken = slot("10.200.0.20");
    EXPECT_TRUE(session_active(taken));
    EXPECT_EQ("10.200.0.20", taken.authorised_address);
    EXPECT_EQ(420, taken.remaining_time);
    EXPECT_EQ(3000000u, taken.data_quota);
    EXPECT_EQ(0u, taken.download_total + taken.upload_total);
    const std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(STATUS_START, packets[0].number(ACCT_STATUS_TYPE));
    EXPECT_EQ(*taken.accounting_session_id, packets[0].text(44));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(
        fake.logged_containing(std::string("NEW ACTIVE MAC: ") + BOB_MAC + " IP: 10.200.0.20"));
    EXPECT_TRUE(fake.logged_containing(std::string("MAC: ") + BOB_MAC + " IS ACTIVE"));
}

TEST_F(DeviceEventsTest, HandOverFindsTheClientAtItsCurrentAddress) {
    // The announced address is 10.200.0.20; the ARP table knows better.
    arp_entry("10.200.0.40", "02:00:00:00:02:02");
    // The event names .20, but the ARP line maps Bob's MAC (colon form) to .40, so the session
    // lands at .40 and .20 stays unused.
    sctrl_on_active(parsed(sctrl_build_active(hand_over(bob("10.200.0.20"), OWN_WAN_IP))));
    EXPECT_TRUE(session_active(slot("10.200.0.40")));
    EXPECT_EQ(0, slot("10.200.0.20").in_use);
    // The slot had no rules for Bob: they are put in place.
    EXPECT_EQ(std::vector<std::string>(
                  {"remove 10.200.0.40 4096kbit 2048kbit", "add 10.200.0.40 4096kbit 2048kbit"}),
              calls());
    EXPECT_EQ(1u, sent().size());

    // Not in the ARP table, and no slot at the announced address: nothing.
    SctrlDeviceEvent stranger = bob("10.9.9.9");
    stranger.mac = "02-00-00-00-07-07";
    sctrl_on_active(parsed(sctrl_build_active(hand_over(stranger, OWN_WAN_IP))));
    EXPECT_FALSE(session_find_by_mac("02-00-00-00-07-07"));
    EXPECT_FALSE(fake.logged_containing("UNSUCCESSFULLY ADDED"));
}

// Two seconds at 4096+2048 kbit is about 1.5 MB, far above 100000, so the slot is moved to 512/512
// kbit: its rules are removed and re-added at that rate.
TEST_F(DeviceEventsTest, HandOverWithLessQuotaThanTwoSecondsMovesTheRulesToTheSlowRate) {
    session_adopt("bob", "10.200.0.20", BOB_MAC, "4096kbit", "2048kbit", 0, 0, 600, 5000000, "iOS");
    calls();
    SctrlDeviceEvent left = bob("10.200.0.20");
    left.data_quota = 100000;  // under 2 s of 4096+2048 kbit
    sctrl_on_active(parsed(sctrl_build_active(hand_over(left, OWN_WAN_IP))));
    EXPECT_EQ("512kbit", slot("10.200.0.20").download_rate);
    EXPECT_EQ(std::vector<std::string>(
                  {"remove 10.200.0.20 512kbit 512kbit", "add 10.200.0.20 512kbit 512kbit"}),
              calls());
    sent();
}

// Without the hand-over flag the event only adopts the session as held elsewhere: in use, not
// authorised, no rules, no accounting.
TEST_F(DeviceEventsTest, ActiveWithoutHandOverIsAdoptedAsHeldElsewhere) {
    sctrl_on_active(parsed(sctrl_build_active(bob("10.200.0.20"))));
    const Session adopted = slot("10.200.0.20");
    EXPECT_EQ(1, adopted.in_use);
    EXPECT_EQ(FREE_ADDRESS, adopted.authorised_address);
    EXPECT_EQ(BOB_MAC, adopted.mac);
    EXPECT_EQ(600, adopted.remaining_time);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(sent(100).empty());
}

// Ann is active here and appears at another AP. Her rules are removed with no re-add, she gets a
// Stop with cause roamed-away, and her slot stays held. One ACTIVE record, built from that held
// slot, hands her session to the AP named.
TEST_F(DeviceEventsTest, AppearedElsewhereHandsAnActiveSessionOver) {
    log_in("10.200.0.10", 3600, 0);
    calls();
    sctrl_on_appeared(appeared(ANN_MAC, OTHER_WAN_IP));

    const Session held = slot("10.200.0.10");
    EXPECT_EQ(1, held.in_use);
    EXPECT_EQ(FREE_ADDRESS, held.authorised_address);
    EXPECT_EQ(std::vector<std::string>{"remove 10.200.0.10 2048kbit 1024kbit"}, calls())
        << "nothing passes here without its accounting";
    const std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(STATUS_STOP, packets[0].number(ACCT_STATUS_TYPE));
    EXPECT_EQ(CAUSE_ROAMED_AWAY, packets[0].number(ACCT_TERMINATE_CAUSE));
    EXPECT_TRUE(fake.logged_containing(std::string("USER: ann MAC: ") + ANN_MAC +
                                       " IS NOW ACTIVE 250 ms on AP WAN IP: " + OTHER_WAN_IP));
    std::vector<SctrlRecord> handed = group_records();
    ASSERT_EQ(1u, handed.size());
    EXPECT_EQ(SCTRL_TYPE_ACTIVE, handed[0].type);
    SctrlDeviceEvent expected = sctrl_session_event(held);
    expected.ap_wan_ip = OTHER_WAN_IP;
    expected.hand_over = 1;
    EXPECT_EQ(expected, sctrl_read_device_event(handed[0]));

    // Now held elsewhere: a second association produces no hand-over; nor
    // do events naming no access point or this one.
    sctrl_on_appeared(appeared(ANN_MAC, OTHER_WAN_IP));
    log_in("10.200.0.11", 3600, 0);
    session_login("cid", "10.200.0.12", "10.200.0.12", "02-00-00-00-03-03", "1024kbit", "512kbit",
                  0, 0, 0, 0, "N/A");
    // Appeared events naming no AP or this AP hand nothing over: cid at .12 stays active, and no
    // record or packet follows.
    sctrl_on_appeared(appeared("02-00-00-00-03-03", ""));
    sctrl_on_appeared(appeared("02-00-00-00-03-03", OWN_WAN_IP));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(sent(100).empty());
    EXPECT_TRUE(session_active(slot("10.200.0.12")));
}

// Time 0 stays 0 to mean no limit. The quota left is quota minus used (10000 − 2500 = 7500). Time
// already past (-2) is sent as 1, and a reached or overshot quota is sent as 1, since 0 would mean
// unlimited and 10000 − 12000 would wrap in an unsigned value.
TEST_F(DeviceEventsTest, HandOverCarriesWhatIsLeftOfTheLimits) {
    struct Case {
        int32_t remaining_time;
        uint64_t quota;
        uint64_t used;
        int32_t time_sent;
        uint64_t data_sent;
    };
    const Case cases[] = {
        {0, 0, 5000, 0, 0},  // no limits: 0 says so
        {300, 0, 5000, 300, 0},      {300, 10000, 2500, 300, 7500},
        {-2, 10000, 2500, 1, 7500},   // time up, not yet ended: the least left
        {300, 10000, 10000, 300, 1},  // quota reached: never "no quota"
        {300, 10000, 12000, 300, 1},  // overshot: no wrap-around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.remaining_time << " s, quota " << c.quota << ", used " << c.used);
        // A case with time 0 logs in with no time limit, the others with 3600; session_update then
        // sets the case's value, which lets -2 be tried.
        std::optional<SlotId> ann = log_in("10.200.0.10", c.remaining_time == 0 ? 0 : 3600, c.quota,
                                           "2048kbit", "1024kbit", c.used, 0);
        session_update(*ann, [&](Session& s) { s.remaining_time = c.remaining_time; });
        sctrl_on_appeared(appeared(ANN_MAC, OTHER_WAN_IP));
        std::vector<SctrlRecord> handed = group_records();
        ASSERT_EQ(1u, handed.size());
        const SctrlDeviceEvent event = sctrl_read_device_event(handed[0]);
        EXPECT_EQ(c.time_sent, event.remaining_time);
        EXPECT_EQ(c.data_sent, event.data_quota);
        EXPECT_EQ(0u, event.download_total + event.upload_total);
        // Reset so the next case logs in to a free slot.
        session_reset(ann);
    }
    sent();
}

// The session is over in the whole group: nothing here lets the client
// back in without a login.
TEST_F(DeviceEventsTest, LogoutElsewhereFreesTheSlot) {
    // Bob is held for another AP (no accounting here), while Ann is active here.
    session_adopt("bob", "10.200.0.20", BOB_MAC, "4096kbit", "2048kbit", 0, 0, 600, 0, "iOS");
    log_in("10.200.0.10", 3600, 0);  // Ann, active here: its hand-over never came
    calls();

    sctrl_on_logout(parsed(sctrl_build_logout(bob("10.200.0.20"))));
    SctrlDeviceEvent ann_event = bob("10.200.0.10");
    ann_event.user_name = "ann";
    ann_event.mac = ANN_MAC;
    // Both slots are freed with their rules removed, but only Ann, accounted here, gets a Stop.
    sctrl_on_logout(parsed(sctrl_build_logout(ann_event)));

    for (const char* address : {"10.200.0.20", "10.200.0.10"}) {
        const Session after = slot(address);
        EXPECT_EQ(0, after.in_use) << address;
        EXPECT_EQ(FREE_ADDRESS, after.authorised_address) << address;
    }
    EXPECT_EQ(std::vector<std::string>(
                  {"remove 10.200.0.20 4096kbit 2048kbit", "remove 10.200.0.10 2048kbit 1024kbit"}),
              calls());
    const std::vector<AcctPacket> packets = sent();
    ASSERT_EQ(1u, packets.size()) << "a Stop only for the session accounted here";
    EXPECT_EQ("ann", packets[0].text(1));
    EXPECT_TRUE(fake.logged_containing(
        std::string("REMOTE BROADCAST LOGOUT AND DELETE USER:bob MAC:") + BOB_MAC));
    EXPECT_TRUE(records.empty());

    // A logout for a MAC no slot holds is only logged as unsuccessful.
    SctrlDeviceEvent unknown = bob("10.200.0.30");
    unknown.mac = "02-00-00-00-07-07";
    sctrl_on_logout(parsed(sctrl_build_logout(unknown)));
    EXPECT_TRUE(fake.logged_containing(
        "UNSUCCESSFULLY REMOTE BROADCAST LOGOUT AND DELETE USER:bob MAC:02-00-00-00-07-07"));
}

TEST_F(DeviceEventsTest, EventsNamingNoClientMacChangeNothing) {
    // FREE_MAC, the colon form, junk and the empty string: every handler must leave each slot
    // unused, with no rule call, record or log.
    for (const char* mac : {FREE_MAC, "02:00:00:00:02:02", "not a mac", ""}) {
        SCOPED_TRACE(mac);
        SctrlDeviceEvent e = bob("10.200.0.20");
        e.mac = mac;
        sctrl_on_login(parsed(sctrl_build_login(e)));
        sctrl_on_logout(parsed(sctrl_build_logout(e)));
        sctrl_on_active(parsed(sctrl_build_active(e)));
        sctrl_on_appeared(appeared(mac, OTHER_WAN_IP));
        sctrl_on_remote_logout(parsed(sctrl_build_remote_logout(SctrlRemoteLogout{OWN_MAC, mac})),
                               "");
        session_for_each([](SlotId, Session& s) { EXPECT_EQ(0, s.in_use) << s.address; });
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(fake.logs().empty());
}

TEST_F(DeviceEventsTest, LowerCaseMacsNameTheSameClient) {
    log_in("10.200.0.10", 3600, 0);
    // Ann's appeared event hands her session over; the second MAC matches no session here and adds
    // no record.
    sctrl_on_appeared(appeared("02-00-00-00-01-01", OTHER_WAN_IP));
    sctrl_on_appeared(appeared("02-00-00-00-0a-0b", OTHER_WAN_IP));
    EXPECT_EQ(1u, group_records().size());
    sent();
}

// A master carries out a remote logout aimed at its own MAC, and forwards one for another AP's MAC
// to that AP unchanged, leaving the session here alone. A slave carries it out whatever AP MAC the
// record names.
TEST_F(DeviceEventsTest, RemoteLogoutIsCarriedOutByItsTargetAndForwardedByTheMaster) {
    struct Case {
        const char* name;
        bool master;
        const char* ap_mac;
        bool forwarded;
    };
    const Case cases[] = {
        {"master, its own MAC", true, OWN_MAC, false},
        {"master, another AP", true, OTHER_AP_MAC, true},
        {"slave: it is the target", false, OTHER_AP_MAC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        master = c.master;
        log_in("10.200.0.10", 3600, 0);
        calls();
        fake.clear();
        const std::string text = *sctrl_build_remote_logout(SctrlRemoteLogout{c.ap_mac, ANN_MAC});

        // The raw text is passed along with the parsed record, so forwarding can send it on word
        // for word.
        sctrl_on_remote_logout(parsed(text), text);

        const std::vector<AcctPacket> packets = sent(c.forwarded ? 50 : 300);
        if (c.forwarded) {
            EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{c.ap_mac, text}}),
                      forwarded);
            EXPECT_TRUE(session_active(slot("10.200.0.10")));
            EXPECT_TRUE(packets.empty());
            EXPECT_TRUE(calls().empty());
            EXPECT_TRUE(records.empty());
        } else {
            EXPECT_TRUE(forwarded.empty());
            EXPECT_EQ(0, slot("10.200.0.10").in_use);
            ASSERT_EQ(1u, packets.size());
            EXPECT_EQ(STATUS_STOP, packets[0].number(ACCT_STATUS_TYPE));
            EXPECT_EQ(CAUSE_ADMIN_RESET, packets[0].number(ACCT_TERMINATE_CAUSE));
            EXPECT_EQ(std::vector<std::string>({"remove 10.200.0.10 2048kbit 1024kbit"}), calls());
            std::vector<SctrlRecord> told = group_records();
            ASSERT_EQ(1u, told.size());
            EXPECT_EQ(SCTRL_TYPE_LOGOUT, told[0].type);
            EXPECT_EQ(ANN_MAC, sctrl_read_device_event(told[0]).mac);
            EXPECT_TRUE(fake.logged_containing("BROADCAST TO ALL LOGOUT AND DELETE USER:ann"));
        }
        // The slot, forwarded texts and records are cleared, so the next case's log_in starts
        // free.
        session_reset(session_find_by_ip("10.200.0.10"));
        forwarded.clear();
        records.clear();
    }
}

// Bob is held for another AP: the slot is freed, its rules are removed and the group is told, but
// no Stop is sent, as this AP never accounted him.
TEST_F(DeviceEventsTest, RemoteLogoutOfASessionHeldElsewhereSendsNoStop) {
    session_adopt("bob", "10.200.0.20", BOB_MAC, "4096kbit", "2048kbit", 0, 0, 600, 0, "iOS");
    const std::string text = *sctrl_build_remote_logout(SctrlRemoteLogout{OWN_MAC, BOB_MAC});
    sctrl_on_remote_logout(parsed(text), text);
    EXPECT_EQ(0, slot("10.200.0.20").in_use);
    EXPECT_EQ(std::vector<std::string>({"remove 10.200.0.20 4096kbit 2048kbit"}), calls());
    EXPECT_EQ(1u, group_records().size());
    EXPECT_TRUE(sent(100).empty());
}

// What each event does, by the state of the client's slot here: free,
// active here, held elsewhere (its session given up here), or ready for a
// roam (its login elsewhere announced). A slot that is not active here is
// never accounted, so it gets no Stop, and nothing that is given up keeps
// its rules.
TEST_F(DeviceEventsTest, EventsByTheStateOfTheClientsSlot) {
    const std::string a = "10.200.0.20";
    // Rule calls expected at Bob's rates, as each case checks them.
    const std::string rm = "remove " + a + " 4096kbit 2048kbit",
                      add = "add " + a + " 4096kbit 2048kbit";
    enum class State { free, active, held, ready };
    enum class After { free, active, held };
    // Each key runs one handler: 050 a login elsewhere, 051 a hand-over to here, 052 a logout, 070
    // an appeared at another AP, 084 a remote logout aimed here, and logout ends the session here.
    const std::map<std::string, std::function<void()>> events = {
        {"050", [&] { sctrl_on_login(parsed(sctrl_build_login(bob(a)))); }},
        {"051",
         [&] { sctrl_on_active(parsed(sctrl_build_active(hand_over(bob(a), OWN_WAN_IP)))); }},
        {"052", [&] { sctrl_on_logout(parsed(sctrl_build_logout(bob(a)))); }},
        {"070", [&] { sctrl_on_appeared(appeared(BOB_MAC, OTHER_WAN_IP)); }},
        {"084",
         [&] {
             const std::string text =
                 *sctrl_build_remote_logout(SctrlRemoteLogout{OWN_MAC, BOB_MAC});
             sctrl_on_remote_logout(parsed(text), text);
         }},
        {"logout", [&] { session_end(*session_find_by_ip(a), radius_build_acct_stop_logout); }},
    };
    const struct {
        State state;
        const char* event;
        std::vector<std::string> rule_calls;
        int starts;
        uint32_t stop_cause;  // 0: no Stop
        After after;
        std::vector<int> told;
    } cases[] = {
        {State::free, "050", {rm, add}, 0, 0, After::held, {}},
        {State::free, "051", {rm, add}, 1, 0, After::active, {}},
        {State::free, "052", {}, 0, 0, After::free, {}},
        {State::free, "070", {}, 0, 0, After::free, {}},
        {State::free, "084", {}, 0, 0, After::free, {}},
        {State::free, "logout", {}, 0, 0, After::free, {}},
        {State::active, "050", {rm, rm, add}, 0, CAUSE_ROAMED_AWAY, After::held, {}},
        {State::active, "051", {rm, rm, add}, 1, CAUSE_USER_REQUEST, After::active, {}},
        {State::active, "052", {rm}, 0, CAUSE_ROAMED_AWAY, After::free, {}},
        {State::active, "070", {rm}, 0, CAUSE_ROAMED_AWAY, After::held, {SCTRL_TYPE_ACTIVE}},
        {State::active, "084", {rm}, 0, CAUSE_ADMIN_RESET, After::free, {SCTRL_TYPE_LOGOUT}},
        {State::active, "logout", {rm}, 0, CAUSE_USER_REQUEST, After::free, {SCTRL_TYPE_LOGOUT}},
        {State::held, "050", {rm, add}, 0, 0, After::held, {}},
        {State::held, "051", {rm, add}, 1, 0, After::active, {}},
        {State::held, "052", {rm}, 0, 0, After::free, {}},
        {State::held, "070", {}, 0, 0, After::held, {}},
        {State::held, "084", {rm}, 0, 0, After::free, {SCTRL_TYPE_LOGOUT}},
        {State::held, "logout", {}, 0, 0, After::held, {}},
        {State::ready, "050", {rm, add}, 0, 0, After::held, {}},
        {State::ready, "051", {}, 1, 0, After::active, {}},
        {State::ready, "052", {rm}, 0, 0, After::free, {}},
        {State::ready, "070", {}, 0, 0, After::held, {}},
        {State::ready, "084", {rm}, 0, 0, After::free, {SCTRL_TYPE_LOGOUT}},
        {State::ready, "logout", {}, 0, 0, After::held, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << ", event " << c.event);
        session_table_clear();
        session_table_preallocate(LanClass::small);
        know_no_rules();
        // Active and held both start from a login here with rules added under the mutex. Held then
        // applies 070, and ready applies 050 to a free slot.
        if (c.state == State::active || c.state == State::held) {
            std::optional<SlotId> s = session_login("bob", a, a, BOB_MAC, "4096kbit", "2048kbit", 0,
                                                    0, 600, 5000000, "iOS");
            std::lock_guard<std::mutex> lock(firewall_mutex());
            client_rules_add(a, BOB_MAC, "4096kbit", "2048kbit", slot_now(s).download_mark,
                             slot_now(s).upload_mark, 0);
        }
        if (c.state == State::held) events.at("070")();
        if (c.state == State::ready) events.at("050")();
        // Setup calls, records and packets are drained; held waits longer because its 070 sent a
        // Stop.
        calls();
        records.clear();
        sent(c.state == State::held ? 300 : 50);

        events.at(c.event)();

        EXPECT_EQ(c.rule_calls, calls());
        expect_accounting_and_records(c.starts, c.stop_cause, c.told);
        const Session after = slot(a);
        // A slot that is in use but not active counts as held.
        const After state = after.in_use == 0       ? After::free
                            : session_active(after) ? After::active
                                                    : After::held;
        EXPECT_EQ(c.after, state);
    }
}

// A session given up here keeps no rules; when its client comes back, the
// held slot gives them back at its association, before the hand-over, and
// at once: they are known to be gone, nothing needs removing first.
TEST_F(DeviceEventsTest, RoamBackPutsTheRulesInPlaceFromTheHeldSlot) {
    const std::string a = "10.200.0.20";
    session_login("bob", a, a, BOB_MAC, "4096kbit", "2048kbit", 0, 0, 600, 5000000, "iOS");
    // Giving the session up removes its rules: remove only.
    sctrl_on_appeared(appeared(BOB_MAC, OTHER_WAN_IP));
    EXPECT_EQ(std::vector<std::string>{"remove " + a + " 4096kbit 2048kbit"}, calls());
    sent();
    records.clear();

    // The association re-adds the held slot's rules with no remove first, yet nothing is accounted
    // until the hand-over.
    associated(BOB_MAC);
    EXPECT_EQ(std::vector<std::string>{"add " + a + " 4096kbit 2048kbit"}, calls());
    EXPECT_FALSE(session_active(slot(a)));
    EXPECT_TRUE(sent(50).empty()) << "not accounted before the hand-over";

    SctrlDeviceEvent left = bob(a);
    left.remaining_time = 500;
    // The hand-over needs no rule calls, since the association put them back, and sends the one
    // Start.
    sctrl_on_active(parsed(sctrl_build_active(hand_over(left, OWN_WAN_IP))));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(session_active(slot(a)));
    EXPECT_EQ(1u, sent().size());
}

// The rules a login elsewhere made ready stand roam_ready_timeout seconds
// when the client does not associate here: whoever has its MAC and address
// here would otherwise pass unaccounted for as long as the session lasts.
// An association restarts the wait for the hand-over; one after the rules
// went puts them in again.
TEST_F(DeviceEventsTest, ReadyRulesGoWithoutAnAssociationWithinTheTimeout) {
    const std::string a = "10.200.0.20", b = "10.200.0.21";
    // The timeout is in seconds; the roam_wait functions take milliseconds on the fake monotonic
    // clock.
    const int64_t timeout_ms = 1000 * roam_ready_timeout_seconds();
    const int64_t t0 = fake.monotonic;
    sctrl_on_login(parsed(sctrl_build_login(bob(a))));
    calls();
    // One millisecond short, the rules stand; at exactly t0 plus the timeout they are removed, yet
    // the slot stays held.
    roam_wait_expire(t0 + timeout_ms - 1);
    EXPECT_TRUE(calls().empty()) << "within the timeout";
    roam_wait_expire(t0 + timeout_ms);
    EXPECT_EQ(std::vector<std::string>{"remove " + a + " 4096kbit 2048kbit"}, calls());
    EXPECT_TRUE(fake.logged_containing(std::string("NO ASSOCIATION FOR MAC: ") + BOB_MAC +
                                       " IP: " + a + " WITHIN"));
    EXPECT_EQ(1, slot(a).in_use) << "still held for a roam";
    EXPECT_FALSE(session_active(slot(a)));

    // A late association, after the rules went, puts them back and starts a new wait for the
    // hand-over.
    hostapd_event(std::string("|") + BOB_MAC + "|", t0 + 2 * timeout_ms);
    EXPECT_EQ(std::vector<std::string>{"add " + a + " 4096kbit 2048kbit"}, calls());
    EXPECT_TRUE(roam_wait_running(*session_find_by_ip(a), slot(a).accounting_session_id));

    // Ready again at another address; the client associates half-way.
    sctrl_on_login(parsed(sctrl_build_login(bob(b))));
    calls();
    hostapd_event(std::string("|") + BOB_MAC + "|", t0 + timeout_ms / 2);
    EXPECT_TRUE(calls().empty()) << "the rules stand";
    // The association at t0 + timeout/2 restarted the wait, so removal comes at t0 + 1.5 × timeout
    // with a NO HAND-OVER log.
    roam_wait_expire(t0 + timeout_ms);
    EXPECT_TRUE(calls().empty()) << "the association restarted the wait";
    roam_wait_expire(t0 + timeout_ms / 2 + timeout_ms);
    EXPECT_EQ(std::vector<std::string>{"remove " + b + " 4096kbit 2048kbit"}, calls());
    EXPECT_TRUE(fake.logged_containing(std::string("NO HAND-OVER FOR MAC: ") + BOB_MAC));
    records.clear();
    // No wait is left running for later tests.
    roam_wait_clear();
}

// A slot holds one session. A login here (the portal's grant), a login
// elsewhere (050) and a hand-over to here (051) end what the client's
// address held here first, or give up; they never overwrite it.
TEST_F(DeviceEventsTest, ALoginNeverOverwritesAnotherSession) {
    const std::string a = "10.200.0.20";
    enum class Before { free, bob_held, ann_held, bob_active, ann_active };
    // grant is a login here through session_login_replacing; 050 and 051 are the login elsewhere
    // and the hand-over to here.
    const std::map<std::string, std::function<void()>> logins = {
        {"grant",
         [&] {
             session_login_replacing("bob", a, BOB_MAC, "4096kbit", "2048kbit", 600, 5000000,
                                     "iOS");
         }},
        {"050", [&] { sctrl_on_login(parsed(sctrl_build_login(bob(a)))); }},
        {"051",
         [&] { sctrl_on_active(parsed(sctrl_build_active(hand_over(bob(a), OWN_WAN_IP)))); }},
    };
    const struct {
        Before before;
        const char* login;
        const char* holder;  // who the slot holds afterwards
        bool active;
        int starts;
        uint32_t stop_cause;  // 0: no Stop
        std::vector<int> told;
    } cases[] = {
        {Before::free, "grant", "bob", true, 0, 0, {}},
        {Before::free, "050", "bob", false, 0, 0, {}},
        {Before::free, "051", "bob", true, 1, 0, {}},
        {Before::bob_held, "grant", "bob", true, 0, 0, {}},
        {Before::bob_held, "050", "bob", false, 0, 0, {}},
        {Before::bob_held, "051", "bob", true, 1, 0, {}},
        {Before::ann_held, "grant", "bob", true, 0, 0, {}},
        {Before::ann_held, "050", "ann", false, 0, 0, {}},
        {Before::ann_held, "051", "bob", true, 1, 0, {}},
        {Before::bob_active, "grant", "bob", true, 0, CAUSE_USER_REQUEST, {}},
        {Before::bob_active, "050", "bob", false, 0, CAUSE_ROAMED_AWAY, {}},
        {Before::bob_active, "051", "bob", true, 1, CAUSE_USER_REQUEST, {}},
        {Before::ann_active, "grant", "bob", true, 0, CAUSE_LOST_CARRIER, {SCTRL_TYPE_LOGOUT}},
        {Before::ann_active, "050", "ann", true, 0, 0, {}},
        {Before::ann_active, "051", "bob", true, 1, CAUSE_LOST_CARRIER, {SCTRL_TYPE_LOGOUT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << int(c.before) << ", " << c.login);
        session_table_clear();
        session_table_preallocate(LanClass::small);
        // A held slot is set up with FREE_ADDRESS as its authorised address, an active one with
        // the address itself.
        const bool bob = c.before == Before::bob_held || c.before == Before::bob_active;
        const bool active = c.before == Before::bob_active || c.before == Before::ann_active;
        if (c.before != Before::free) {
            session_login(bob ? "bob" : "ann", a, active ? a : FREE_ADDRESS,
                          bob ? BOB_MAC : ANN_MAC, "4096kbit", "2048kbit", 0, 0, 600, 5000000,
                          "iOS");
        }
        // Compared afterwards: a new session for Bob changes the id, a refused login leaves Ann's
        // as it was.
        const std::optional<std::string> id_before = slot(a).accounting_session_id;
        calls();

        // For example, with Ann active, grant and 051 end her session with a Stop (lost-carrier)
        // and a LOGOUT record before Bob takes the slot, while 050 leaves Ann as she was.
        logins.at(c.login)();

        const Session after = slot(a);
        EXPECT_EQ(c.holder, after.user_name.value_or(""));
        EXPECT_EQ(c.active, session_active(after));
        // Bob's login is a new session; Ann's stays as it was.
        EXPECT_EQ(std::string(c.holder) == "ann", id_before == after.accounting_session_id);
        expect_accounting_and_records(c.starts, c.stop_cause, c.told);
    }
}

}  // namespace
