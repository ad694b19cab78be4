/*
 * Tests how the controller routes records that arrive on the uplink (sctrl_uplink_dispatch) and in
 * a server slot (sctrl_server_dispatch). SetUp resets the global controller state and AP list and
 * sets this AP's WAN IP, MAC and model. It installs send hooks that capture each outgoing text in
 * a Sent record instead of sending it, and the real group hooks, so master decisions read the AP
 * list the tests fill. be_master_with_slave builds a group through the same answer-and-parse path
 * peers use. TearDown puts back empty group hooks and the link send hooks, so no later test
 * inherits the capture.
 */
#include "controller/sctrl_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_group_ops.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_state.h"
#include "recording_env.h"

namespace {

// OWN_IP is both this AP's WAN address and the first address in the AP list, so it names this AP
// in elections and in the relay exclusion.
const std::string OWN_IP = "10.0.0.2";
const std::string OWN_MAC = "02-00-00-00-00-02";
const std::string SLAVE_MAC = "02-00-00-00-00-03";

// Everything the hooks were asked to send, in call order; nothing() lets a test assert that no
// output of any kind happened with one check.
struct Sent {
    std::vector<std::pair<int, std::string>> to_slot;
    std::vector<std::pair<std::string, std::string>> to_slots_except;  // text, excluded
    std::vector<std::string> to_uplink;
    bool nothing() const { return to_slot.empty() && to_slots_except.empty() && to_uplink.empty(); }
};

class DispatchTest : public ::testing::Test {
  protected:
    // State is reset and the list cleared before identity is set, so a master flag or record left
    // by an earlier test cannot leak into this one. Each hook reports success (true, or 1 slot
    // reached), so dispatch continues as if the send went out.
    void SetUp() override {
        sctrl_state_reset();
        sctrl_ap_list().clear();
        sctrl_set_own_wan_ip(OWN_IP);
        sctrl_set_ap_mac(OWN_MAC);
        sctrl_set_ap_model("Box");
        SctrlSendHooks sends;
        sends.to_slot = [this](int slot, const std::string& text) {
            sent.to_slot.emplace_back(slot, text);
            return true;
        };
        sends.slot_address = [](int slot) { return "10.0.0." + std::to_string(slot) + ":40000"; };
        sends.to_slots_except = [this](const std::string& text, const std::string& excluded) {
            sent.to_slots_except.emplace_back(text, excluded);
            return 1;
        };
        sends.to_uplink = [this](const std::string& text) {
            sent.to_uplink.push_back(text);
            return true;
        };
        install_sctrl_send_hooks(sends);
        install_sctrl_group_hooks(sctrl_real_group_hooks());
    }
    // Empty group hooks and the link send hooks are reinstalled before the state is reset, so no
    // captured lambda, which refers to this fixture, outlives it.
    void TearDown() override {
        install_sctrl_group_hooks(SctrlGroupHooks{});
        install_sctrl_send_hooks(sctrl_link_send_hooks());
        sctrl_ap_list().clear();
        sctrl_state_reset();
    }

    // This AP as master of a group with one slave whose status is kept.
    void be_master_with_slave() {
        // Steps: enable, list both addresses, mark this AP contacted at index 0, apply answers
        // with 500 and 100 points, then elect. The higher score wins, so this AP (500) becomes
        // master; ASSERT_TRUE stops the calling test if not.
        sctrl_state().enabled = 1;
        sctrl_ap_list().add_missing({OWN_IP, "10.0.0.3"});
        sctrl_ap_list().mark_contacted(0, OWN_IP);
        apply_answer(OWN_MAC, OWN_IP, 500);
        apply_answer(SLAVE_MAC, "10.0.0.3", 100);
        sctrl_ap_list().elect();
        ASSERT_TRUE(sctrl_is_master());
    }
    // The answer is built as a peer would send it, then parsed back with its terminating zero byte
    // and applied at time 1000, so the list holds what the wire format carries rather than the
    // struct itself.
    void apply_answer(const std::string& mac, const std::string& ip, double points) {
        SctrlApData data;
        data.mac = mac;
        data.wan_ip = ip;
        data.points = points;
        data.model = "Box";
        std::string text = *sctrl_answer_request(sctrl_request_ids(), data).answer;
        sctrl_ap_list().apply(*sctrl_parse_record(text + '\0'), 1000);
    }

    // payload adds the zero byte the parser requires; uplink_raw and server pass bytes unchanged,
    // so the refused-payload test can leave it out or double it.
    static std::string payload(const std::string& text) { return text + '\0'; }
    int uplink(const std::string& text) { return uplink_raw(payload(text)); }
    int uplink_raw(const std::string& bytes) {
        return sctrl_uplink_dispatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    void server(int slot, const std::string& bytes) {
        sctrl_server_dispatch(slot, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
    Sent sent;
};

// Builds the serialized control record from its three fields: the reporting switch, the status
// period setting and the record period setting.
std::string control(bool on, int status, int record) {
    return *sctrl_build_control(SctrlControl{on, status, record});
}

// A master applies all three settings from the control record and relays the same text to the
// slots. Nothing goes back up the uplink, and the dispatcher returns 0.
TEST_F(DispatchTest, MasterTakesReportingOnAndRelaysItToSlaves) {
    be_master_with_slave();
    const std::string on = control(true, 30, 120);
    EXPECT_EQ(0, uplink(on));
    EXPECT_EQ(1, sctrl_state().reporting_enabled);
    EXPECT_EQ(30, sctrl_state().status_period_setting);
    EXPECT_EQ(120, sctrl_state().record_period_setting);
    ASSERT_EQ(1u, sent.to_slots_except.size());
    EXPECT_EQ(on, sent.to_slots_except[0].first);
    EXPECT_EQ(OWN_IP, sent.to_slots_except[0].second);  // no slot carries a bare address
    EXPECT_TRUE(sent.to_uplink.empty());
}

// A slave's stored status still says reporting is on. When the master switches reporting off, it
// sends exactly one record upward: that status with its reporting flag cleared. It also sets
// push_now and relays the off switch. Here the return of 1 goes with the one upward record.
TEST_F(DispatchTest, MasterEndsReportingWithTheSlavesLastWord) {
    be_master_with_slave();
    sctrl_state().reporting_enabled = 1;
    SctrlStatus status;
    status.ap_mac = SLAVE_MAC;
    status.reporting = 1;
    sctrl_ap_list().store_status(*sctrl_build_status(status), 1000);

    EXPECT_EQ(1, uplink(control(false, 60, 300)));
    ASSERT_EQ(1u, sent.to_uplink.size());
    EXPECT_EQ(0, sctrl_read_status(*sctrl_parse_record(payload(sent.to_uplink[0]))).reporting);
    EXPECT_EQ(1, sctrl_state().push_now);
    ASSERT_EQ(1u, sent.to_slots_except.size());
    EXPECT_EQ(control(false, 60, 300), sent.to_slots_except[0].first);
}

// Without an election this AP is not master: control records only flip reporting_enabled, and
// nothing is relayed or sent upward.
TEST_F(DispatchTest, SlaveOnlyFollowsTheSwitch) {
    sctrl_state().enabled = 1;
    EXPECT_EQ(0, uplink(control(true, 30, 120)));
    EXPECT_EQ(1, sctrl_state().reporting_enabled);
    EXPECT_EQ(0, uplink(control(false, 30, 120)));
    EXPECT_EQ(0, sctrl_state().reporting_enabled);
    EXPECT_TRUE(sent.nothing());
}

// An info request in slot 7 gets two records back in slot 7: the answer with this AP's MAC, WAN IP
// and version, then a second record that also parses as AP data.
TEST_F(DispatchTest, InfoRequestIsAnsweredToItsSlot) {
    server(7, payload(*sctrl_build_request()));
    ASSERT_EQ(2u, sent.to_slot.size());
    EXPECT_EQ(7, sent.to_slot[0].first);
    SctrlApData answer = sctrl_read_ap_data(*sctrl_parse_record(payload(sent.to_slot[0].second)));
    EXPECT_EQ(OWN_MAC, answer.mac);
    EXPECT_EQ(OWN_IP, answer.wan_ip);
    EXPECT_EQ("1.0.22", answer.version);
    EXPECT_EQ(7, sent.to_slot[1].first);  // the walled-garden record
    EXPECT_EQ(OWN_IP,
              sctrl_read_ap_data(*sctrl_parse_record(payload(sent.to_slot[1].second))).wan_ip);
}

// An appeared event from slot 5 is relayed to the other slots. The exclusion is slot 5's address,
// as the slot_address hook gives it.
TEST_F(DispatchTest, DeviceEventsGoToEveryOtherSlot) {
    SctrlAppeared appeared{"AA-BB-CC-DD-EE-FF", 120, "10.0.0.5"};
    const std::string text = *sctrl_build_appeared(appeared);
    server(5, payload(text));
    ASSERT_EQ(1u, sent.to_slots_except.size());
    EXPECT_EQ(text, sent.to_slots_except[0].first);
    EXPECT_EQ("10.0.0.5:40000", sent.to_slots_except[0].second);
}

// A peer's answer in slot 3 updates the slave's stored points to 175 and sets records_changed. The
// slave's status is queued, word for word, for take_pending_statuses. Neither sends anything.
TEST_F(DispatchTest, PeerRecordsAndStatusesAreKept) {
    be_master_with_slave();
    SctrlApData slave;
    slave.mac = SLAVE_MAC;
    slave.wan_ip = "10.0.0.3";
    slave.points = 175;
    slave.model = "Other";
    server(3, payload(*sctrl_answer_request(sctrl_request_ids(), slave).answer));
    EXPECT_EQ(1, sctrl_state().records_changed);
    EXPECT_EQ(175.0, sctrl_ap_list().find_by_mac(SLAVE_MAC)->data.points);

    SctrlStatus status;
    status.ap_mac = SLAVE_MAC;
    const std::string report = *sctrl_build_status(status);
    server(3, payload(report));
    EXPECT_EQ(std::vector<std::string>{report}, sctrl_ap_list().take_pending_statuses());
    EXPECT_TRUE(sent.nothing());
}

// Slot n's client is 10.0.0.n: the slave at 10.0.0.3 is in slot 3 only,
// though "10.0.0.3" also begins the addresses of slots 30 to 39.
TEST_F(DispatchTest, MasterPassesOrdersForASlaveToItsSlotOnly) {
    SctrlWifiSettings settings;
    settings.ap_mac = SLAVE_MAC;
    settings.default_ssid = "Cafe";
    const std::string orders[] = {
        *sctrl_build_wifi_settings(settings),
        *sctrl_build_remote_logout(SctrlRemoteLogout{SLAVE_MAC, "AA-BB-CC-DD-EE-01"}),
    };
    for (const std::string& text : orders) {
        // The list and the capture are rebuilt for each order, so each starts from the same master
        // state.
        sctrl_ap_list().clear();
        sent = Sent{};
        be_master_with_slave();
        EXPECT_EQ(0, uplink(text));
        ASSERT_EQ(1u, sent.to_slot.size()) << text;
        EXPECT_EQ(3, sent.to_slot[0].first);
        EXPECT_EQ(text, sent.to_slot[0].second);
        EXPECT_TRUE(fake.commands().empty());  // nothing applied here

        // A slave passes nothing on.
        sctrl_ap_list().clear();
        sent = Sent{};
        EXPECT_EQ(0, uplink(text));
        EXPECT_TRUE(sent.nothing());
    }
}

// Each malformed payload goes through both entry points, and even the master state must leave no
// trace: no send, no setting, no record change.
TEST_F(DispatchTest, RefusedPayloadsAreDroppedSilently) {
    be_master_with_slave();
    const std::string on = control(true, 30, 120);
    const std::string request = *sctrl_build_request();
    const std::string bad[] = {
        on,                                    // no zero byte
        payload(on.substr(0, on.size() - 1)),  // no EOT
        payload(on) + std::string(1, '\0'),    // two zero bytes
        payload("\x01"
                "3\x05"
                "099\x02\x03\x04"),  // unknown type
        payload("\x01"
                "3\x05"
                "004\x02\t011010123\x03\x04"),  // field past its end
        payload(request.substr(1)),             // no SOH
        std::string(),
    };
    for (const std::string& bytes : bad) {
        server(1, bytes);
        EXPECT_EQ(0, uplink_raw(bytes));
    }
    EXPECT_TRUE(sent.nothing());
    EXPECT_EQ(0, sctrl_state().reporting_enabled);
    EXPECT_EQ(0, sctrl_state().records_changed);
    // Refusal is silent: not even a log line.
    EXPECT_TRUE(fake.logs().empty());
}

}  // namespace
