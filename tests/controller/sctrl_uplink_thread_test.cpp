// The uplink loop of an access point outside any group, against a stand-in
// of the central controller on loopback: it reports its status, follows the
// reporting control, sends its records at the record period and, when
// reporting ends, pushes them once and drops the link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_state.h"
#include "controller/sctrl_threads.h"
#include "core/daemon_state.h"
#include "core/settings.h"
#include "recording_env.h"
#include "udplink/udplink_server.h"

namespace {

class CentralStandIn {
  public:
    CentralStandIn() {
        udplink_server_config config;
        udplink_default_server_config(&config);
        config.protocol_id = SCTRL_PROTOCOL_ID;  // and the all-zero test key
        server_ = udplink_server_create("127.0.0.1:0", &config, 0.0);
        if (server_) udplink_server_start(server_, 4);
    }
    ~CentralStandIn() {
        if (server_) udplink_server_destroy(server_);
    }
    int port() const { return server_ ? udplink_server_get_port(server_) : 0; }
    bool connected() const { return server_ && udplink_server_client_connected(server_, 0); }

    void step() {
        time_ += 0.1;
        udplink_server_update(server_, time_);
        int bytes = 0;
        uint64_t sequence = 0;
        while (uint8_t* packet = udplink_server_receive_packet(server_, 0, &bytes, &sequence)) {
            if (auto record = sctrl_parse_record(packet, static_cast<size_t>(bytes))) {
                received.push_back(*record);
            }
            udplink_server_free_packet(server_, packet);
        }
    }
    void send(const std::string& text) {
        udplink_server_send_packet(server_, 0, reinterpret_cast<const uint8_t*>(text.c_str()),
                                   static_cast<int>(text.size()) + 1);
    }
    int count(int type) const {
        int n = 0;
        for (const SctrlRecord& record : received) n += record.type == type ? 1 : 0;
        return n;
    }
    // AP records: the master's MAC (010) marks them.
    int ap_records() const {
        int n = 0;
        for (const SctrlRecord& record : received) {
            n += sctrl_value(record, SCTRL_ID_MASTER_MAC) ? 1 : 0;
        }
        return n;
    }
    SctrlApData last_ap_record() const {
        for (auto record = received.rbegin(); record != received.rend(); ++record) {
            if (sctrl_value(*record, SCTRL_ID_MASTER_MAC)) return sctrl_read_ap_data(*record);
        }
        return SctrlApData{};
    }

    std::vector<SctrlRecord> received;

  private:
    udplink_server* server_ = nullptr;
    double time_ = 0.0;
};

// While the loop sleeps, the central controller goes on taking packets, as
// it would in the time the sleep takes.
class PacedEnv : public RecordingEnv {
  public:
    void sleep_ms(unsigned milliseconds) override {
        RecordingEnv::sleep_ms(milliseconds);
        if (central) central->step();
    }
    CentralStandIn* central = nullptr;
};

class UplinkLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(udplink_initialized() || udplink_init());
        central = std::make_unique<CentralStandIn>();
        ASSERT_NE(0, central->port());
        fake.central = central.get();
        sctrl_state_reset();
        sctrl_ap_list().clear();
        sctrl_uplink().replace(nullptr);
        sctrl_set_group_key(SctrlGroupKey{});
        sctrl_set_own_wan_ip("127.0.0.2");
        sctrl_state().points = 150.0;
        daemon_state().lan_bridge = "lo";
        auto settings = std::make_shared<Settings>();
        settings->controller_addr = "127.0.0.1";
        settings->controller_port = std::to_string(central->port());
        settings_make_current(settings);
    }
    void TearDown() override {
        fake.central = nullptr;
        sctrl_uplink().replace(nullptr);
        sctrl_ap_list().clear();
        sctrl_state_reset();
        settings_make_current(nullptr);
        daemon_state().lan_bridge = "br-lan";
    }

    // Turns of the loop, one second of the controller's clock each, until
    // the condition holds; false when it did not within the turns.
    bool run_until(const std::function<bool()>& done, int turns) {
        bool held = false;
        sctrl_uplink_loop([&] {
            central->step();
            fake.clock += 1;
            held = done();
            return !held && --turns > 0;
        });
        return held;
    }

    std::unique_ptr<CentralStandIn> central;
    PacedEnv fake;
    ScopedEnv scoped{fake};
};

TEST_F(UplinkLoopTest, ReportsFollowsTheControlAndPushesOnceAtTheEnd) {
    ASSERT_TRUE(run_until([&] { return central->count(SCTRL_TYPE_STATUS) == 1; }, 50));
    EXPECT_TRUE(sctrl_is_master());
    SctrlStatus status = sctrl_read_status(central->received.back());
    EXPECT_EQ("00-00-00-00-00-00", status.ap_mac);
    EXPECT_EQ(0, central->ap_records());  // no record period asked for yet

    central->send(*sctrl_build_control(SctrlControl{true, 30, 10}));
    ASSERT_TRUE(run_until([&] { return central->ap_records() == 1; }, 100));
    EXPECT_EQ(1, sctrl_state().reporting_enabled);
    EXPECT_EQ(30, sctrl_state().status_period_setting);
    SctrlApData own = central->last_ap_record();
    EXPECT_EQ(150.0, own.points);
    EXPECT_EQ("127.0.0.2", own.wan_ip);
    EXPECT_EQ(1, own.master);
    // The next round comes 30 s later, not 10.
    const std::time_t first_round = fake.clock;
    ASSERT_TRUE(run_until([&] { return central->ap_records() == 2; }, 40));
    EXPECT_GE(fake.clock - first_round, 30);

    central->send(*sctrl_build_control(SctrlControl{false, 30, 10}));
    const int records_before_end = central->ap_records();
    ASSERT_TRUE(run_until([&] { return !central->connected(); }, 20));
    EXPECT_EQ(records_before_end + 1, central->ap_records());
    EXPECT_EQ(0, sctrl_state().reporting_enabled);
    EXPECT_FALSE(fake.logged_containing("error"));
}

}  // namespace
