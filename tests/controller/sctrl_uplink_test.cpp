/*
 * Tests how sctrl_maintain_uplink picks the uplink's target. A master links to the central
 * controller named in the current Settings, a slave links to its master at port 4445, and no link
 * opens without a group key or while no AP has points. Every link opening shows up in the fake as
 * 1000 ms of sleep. The uplink, the AP list, the controller state and the settings are shared by
 * the whole process, so the fixture resets them both before and after each test.
 */
#include "controller/sctrl_uplink.h"

#include <gtest/gtest.h>

#include <memory>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_state.h"
#include "core/settings.h"
#include "recording_env.h"
#include "udplink/udplink.h"

namespace {

// The WAN address of this AP; peer() gives the same address to the entry that stands for this AP.
const std::string OWN_IP = "127.0.0.2";

// Links are opened towards loopback addresses and never updated, so
// nothing is sent.
class UplinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The udplink library is set up once per process, so a later test only checks that it
        // already is.
        ASSERT_TRUE(udplink_initialized() || udplink_init());
        sctrl_state_reset();
        sctrl_ap_list().clear();
        sctrl_uplink().replace(nullptr);
        sctrl_set_group_key(SctrlGroupKey{});
        sctrl_set_own_wan_ip(OWN_IP);
        sctrl_state().clock = fake.clock;  // no status report yet
        auto settings = std::make_shared<Settings>();
        settings->controller_addr = "127.0.0.9";
        settings->controller_port = "4446";
        settings_make_current(settings);
    }
    void TearDown() override {
        sctrl_uplink().replace(nullptr);
        sctrl_ap_list().clear();
        sctrl_state_reset();
        settings_make_current(nullptr);
    }
    // Adds a peer to the AP list the way a real reply would. It answers a request for every id
    // with the given data, then parses that answer with a trailing NUL and applies it at time
    // 1000. The MAC ends in the last two characters of the address.
    void peer(const std::string& address, double points) {
        sctrl_ap_list().add_missing({address});
        SctrlApData data;
        data.mac = "02-00-00-00-00-" + address.substr(address.size() - 2);
        data.wan_ip = address;
        data.points = points;
        std::string text = *sctrl_answer_request(sctrl_request_ids(), data).answer;
        sctrl_ap_list().apply(*sctrl_parse_record(text + '\0'), 1000);
    }

    RecordingEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(UplinkTest, AloneTheUplinkGoesToTheCentralController) {
    sctrl_ap_list().add_self_master(OWN_IP);
    peer(OWN_IP, 300);
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    EXPECT_EQ("127.0.0.9:4446", sctrl_uplink().server_address());
    EXPECT_EQ(1, sctrl_state().uplink_active);
    // One opening of the link, seen as 1000 ms slept.
    EXPECT_EQ(1000u, fake.slept_ms());

    // Within the status period nothing is touched.
    sctrl_state().clock = 2000;
    // Only 10 s have passed since the last status report, which is within the period, so nothing
    // sleeps.
    sctrl_state().last_status_tick = 1990;
    fake.clear();
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    EXPECT_EQ(0u, fake.slept_ms());
}

// No status report goes out while the central controller does not answer;
// its link is still reopened only once per status period.
TEST_F(UplinkTest, ASilentCentralControllerIsTriedOncePerStatusPeriod) {
    sctrl_ap_list().add_self_master(OWN_IP);
    peer(OWN_IP, 300);
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    ASSERT_TRUE(sctrl_uplink().exists());
    // The clock moves on 2 s at a time, 29 times, for 58 s in all, and the link is not reopened.
    // The next 2 s reach the 60th second and bring the second opening.
    for (int second = 2; second < 60; second += 2) {
        sctrl_uplink().disconnect();  // its connection request went unanswered
        sctrl_state().clock += 2;
        sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    }
    EXPECT_EQ(1000u, fake.slept_ms()) << "opened once";
    sctrl_state().clock += 2;
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    EXPECT_EQ(2000u, fake.slept_ms()) << "and again a period later";
    EXPECT_EQ("127.0.0.9:4446", sctrl_uplink().server_address());
}

TEST_F(UplinkTest, ASlaveFollowsItsMaster) {
    sctrl_state().enabled = 1;
    peer(OWN_IP, 100);
    peer("127.0.0.3", 200);
    sctrl_ap_list().mark_contacted(0, OWN_IP);
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    // The peer with 200 points outranks this AP's 100, so this AP becomes a slave and links to
    // that peer's WAN address at port 4445, not to the central controller.
    EXPECT_EQ("127.0.0.3:4445", sctrl_uplink().server_address());
    EXPECT_EQ(1, sctrl_state().master_changed);
    EXPECT_FALSE(sctrl_is_master());

    // Demoted: the next election makes this AP master, reporting upwards.
    sctrl_ap_list().demote_remote_master(OWN_IP);
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    EXPECT_TRUE(sctrl_is_master());
    EXPECT_EQ("127.0.0.9:4446", sctrl_uplink().server_address());
}

TEST_F(UplinkTest, NobodyWithPointsOpensNothing) {
    sctrl_state().enabled = 1;
    // These entries are listed but never applied, so they have no points and no election can
    // happen.
    sctrl_ap_list().add_missing({OWN_IP, "127.0.0.3"});
    sctrl_maintain_uplink(SctrlUplinkMode::drop_scanner);
    EXPECT_FALSE(sctrl_uplink().exists());
    EXPECT_EQ(0, sctrl_state().uplink_active);
}

TEST_F(UplinkTest, WithoutTheGroupKeyNoLinkOpens) {
    sctrl_set_group_key(std::nullopt);
    sctrl_ap_list().add_self_master(OWN_IP);
    peer(OWN_IP, 300);
    sctrl_maintain_uplink(SctrlUplinkMode::keep_scanner);
    EXPECT_FALSE(sctrl_uplink().exists());
}

TEST(LinkStateTest, DeniedIsNoFailure) {
    // States -6 to -2 and 0 count as failures; -1, the denied state, and the positive states do
    // not.
    for (int state : {-6, -5, -4, -3, -2, 0}) EXPECT_TRUE(sctrl_link_failed(state)) << state;
    for (int state : {-1, 1, 2, 3}) EXPECT_FALSE(sctrl_link_failed(state)) << state;
}

}  // namespace
