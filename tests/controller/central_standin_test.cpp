// The central controller stand-in on loopback: an AP that holds the group
// key links up, its records are logged as JSON lines (refused ones too),
// and each command sends the record a central controller would send.
#include "central_standin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "controller/sctrl_records.h"

namespace {

class InitEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(1, udplink_init()); }
    void TearDown() override { udplink_term(); }
};

// Registering from a static initialiser lets gtest run the environment without a custom main;
// gtest owns the environment from here on.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new InitEnvironment);

double fixed_clock() { return 1000.5; }

// A UDP port that was free a moment ago.
int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The value-initialised address has port zero, so the kernel picks a free port, which
    // getsockname then reads back before the socket is closed.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

class StandinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sixty-four hex digits and one trailing newline form a valid key, the form a key file
        // has; two newlines are refused in the CentralKey test.
        ASSERT_TRUE(central_parse_key(std::string(64, 'a') + "\n", key));
        address = "127.0.0.1:" + std::to_string(free_udp_port());
        ASSERT_TRUE(standin.start(address, key));
    }

    // Links up the way an AP does: its own token made with the group key.
    bool link_up(sctrl_client_link* link, const uint8_t* token_key) {
        udplink_client_config config;
        udplink_default_client_config(&config);
        udplink_client* client = udplink_client_create("0.0.0.0", &config, 0.0);
        const char* addresses[] = {address.c_str()};
        uint8_t user_data[UDPLINK_USER_DATA_BYTES] = {};
        uint8_t token[UDPLINK_CONNECT_TOKEN_BYTES];
        udplink_generate_connect_token(1, addresses, addresses, 30, 5, 7, CENTRAL_PROTOCOL_ID,
                                       token_key, user_data, token);
        udplink_client_connect(client, token);
        link->replace(client);
        // Each turn moves the link 0.05 s forward, so 60 turns give the handshake 3 s of link time
        // before link_up reports failure.
        for (int turn = 0; turn < 60 && link->state() != UDPLINK_CLIENT_STATE_CONNECTED; ++turn) {
            turn_once(link);
        }
        return link->state() == UDPLINK_CLIENT_STATE_CONNECTED;
    }

    void turn_once(sctrl_client_link* link) {
        link->advance(0.05);
        link->update();
        standin.step(0.05);
        usleep(2000);
    }

    void send(sctrl_client_link* link, const std::string& record) {
        ASSERT_TRUE(link->send(reinterpret_cast<const uint8_t*>(record.c_str()),
                               static_cast<int>(record.size()) + 1));
        for (int turn = 0; turn < 5; ++turn) turn_once(link);
    }

    // What the link received, parsed; a payload that does not parse fails the test.
    std::vector<SctrlRecord> received(sctrl_client_link* link) {
        for (int turn = 0; turn < 5; ++turn) turn_once(link);
        std::vector<SctrlRecord> records;
        std::vector<uint8_t> payload;
        // Drains every queued payload; an unparsable one fails the test through EXPECT_TRUE but
        // does not stop the drain.
        while (link->receive(&payload)) {
            std::optional<SctrlRecord> record = sctrl_parse_record(payload.data(), payload.size());
            EXPECT_TRUE(record.has_value());
            if (record) records.push_back(*record);
        }
        return records;
    }

    std::ostringstream log;
    CentralStandin standin{log, fixed_clock};
    uint8_t key[UDPLINK_KEY_BYTES];
    std::string address;
};

// Pairs of hex digits become bytes in order: "00ff" gives bytes 0 and 1, and the sixty '1' digits
// fill bytes 2 to 31 with 0x11, 32 bytes in all. Sixty-three or sixty-six digits, a non-hex digit,
// two trailing newlines and the empty string are each refused.
TEST(CentralKey, OnlySixtyFourHexDigitsMakeAKey) {
    uint8_t key[UDPLINK_KEY_BYTES];
    ASSERT_TRUE(central_parse_key("00ff" + std::string(60, '1'), key));
    EXPECT_EQ(0x00, key[0]);
    EXPECT_EQ(0xff, key[1]);
    EXPECT_EQ(0x11, key[31]);
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g",
          std::string(64, 'a') + "\n\n", std::string()}) {
        EXPECT_FALSE(central_parse_key(bad, key)) << bad;
    }
}

// The log is checked as text: the link-up line, the status record's fields in id order (with field
// 033 that the status never set), the escaped quotes of the SSID, and the malformed record shown
// byte for byte under "refused".
TEST_F(StandinTest, LogsTheLinkAndEveryRecordItReceives) {
    sctrl_client_link link;
    ASSERT_TRUE(link_up(&link, key));
    SctrlStatus status;
    status.ap_mac = "02-00-00-10-01-01";
    status.download_rate = 1234;
    send(&link, *sctrl_build_status(status));
    SctrlApData ap;
    ap.points = 8192.5;
    ap.mac = "02-00-00-10-02-01";
    ap.wan_ip = "192.0.2.3";
    ap.default_ssid = "Cafe \"Net\"";
    send(&link, *sctrl_build_ap_record(ap, "02-00-00-10-01-01"));
    // The literal is split so that a hex escape never runs into the following digit: written as
    // one piece, \x05 followed by 071 would be read as a single longer escape.
    send(&link,
         "\x01"
         "3\x05"
         "071\x02\x09"
         "012");  // a field running past the end

    const std::string text = log.str();
    EXPECT_NE(std::string::npos, text.find("\"link\":\"connected\"")) << text;
    EXPECT_NE(std::string::npos,
              text.find("\"kind\":\"2\",\"type\":\"071\",\"fields\":{\"012\":\"02-00-00-10-01-01\","
                        "\"033\":\"0\",\"072\":\"1234\""))
        << text;
    EXPECT_NE(std::string::npos, text.find("\"017\":\"Cafe \\\"Net\\\"\"")) << text;
    EXPECT_NE(std::string::npos,
              text.find("\"refused\":\"\\u00013\\u0005071\\u0002\\u0009012\\u0000\""))
        << text;
    EXPECT_EQ("1 AP(s) 02-00-00-10-02-01=192.0.2.3", standin.command("aps"));
}

// The AP record goes first so that the walled-garden command has one known AP to send for; the
// four records come back in the order the commands were given.
TEST_F(StandinTest, CommandsSendTheCentralControllersRecords) {
    sctrl_client_link link;
    ASSERT_TRUE(link_up(&link, key));
    SctrlApData ap;
    ap.points = 1.0;
    ap.mac = "02-00-00-10-03-01";
    ap.wan_ip = "192.0.2.4";
    send(&link, *sctrl_build_ap_record(ap, ap.mac));

    EXPECT_EQ("sent to 1 link(s)", standin.command("control on 15 30"));
    EXPECT_EQ("sent to 1 link(s)", standin.command("logout 02-00-00-10-03-01 02-00-00-00-01-02"));
    // Values are percent-encoded in commands: %20 reads back as a space, and item ids are three
    // digits.
    EXPECT_EQ("sent to 1 link(s)", standin.command("wifi 02-00-00-10-03-01 017=My%20Net 019=1"));
    // The ids 040 and 041 come back as the first two garden groups and 048 as the custom list,
    // where %0A is accepted as a newline although a newline in a wifi item is refused below.
    EXPECT_EQ("sent for 1 AP(s), sent to 1 link(s)",
              standin.command("walled-garden 040=1 041=0 048=example.org%0A"));
    std::vector<SctrlRecord> records = received(&link);
    ASSERT_EQ(4u, records.size());

    const SctrlControl control = sctrl_read_control(records[0]);
    EXPECT_TRUE(control.reporting);
    EXPECT_EQ(15, control.status_period);
    EXPECT_EQ(30, control.record_period);
    const SctrlRemoteLogout logout = sctrl_read_remote_logout(records[1]);
    EXPECT_EQ("02-00-00-10-03-01", logout.ap_mac);
    EXPECT_EQ("02-00-00-00-01-02", logout.client_mac);
    const SctrlWifiSettings wifi = sctrl_read_wifi_settings(records[2]);
    EXPECT_EQ("02-00-00-10-03-01", wifi.ap_mac.value_or(""));
    EXPECT_EQ("My Net", wifi.default_ssid.value_or(""));
    EXPECT_EQ("1", wifi.default_radio_disabled.value_or(""));
    EXPECT_FALSE(wifi.guest_ssid.has_value());
    const SctrlWifiSettings garden = sctrl_read_wifi_settings(records[3]);
    EXPECT_EQ("02-00-00-10-03-01", garden.ap_mac.value_or(""));
    EXPECT_EQ("1", garden.groups[0].value_or(""));
    EXPECT_EQ("0", garden.groups[1].value_or(""));
    EXPECT_EQ("example.org\n", garden.custom_list.value_or(""));
}

// No link is up in this test, so each valid command reaches zero links; the malformed ones get an
// error text, among them a two-digit item id, a percent escape cut short and a newline in field
// 017 that no record can carry.
TEST_F(StandinTest, RefusesCommandsItCannotCarryOut) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "error: empty command"},
        {"reboot", "error: unknown command reboot"},
        {"control maybe 15 30", "error: control on|off STATUS_PERIOD RECORD_PERIOD"},
        {"control on 1000 30", "error: control on|off STATUS_PERIOD RECORD_PERIOD"},
        {"logout 02-00-00-10-03-01", "error: logout AP_MAC CLIENT_MAC"},
        {"wifi 02-00-00-10-03-01", "error: wifi needs ID=VALUE items"},
        {"wifi 02-00-00-10-03-01 17=x", "error: bad item 17=x"},
        {"wifi 02-00-00-10-03-01 017=bad%2", "error: bad item 017=bad%2"},
        {"wifi 02-00-00-10-03-01 017=two%0Alines", "error: the record cannot be built"},
        {"walled-garden 017=x", "error: a walled-garden change has the ids 040-048"},
    };
    for (const auto& [command, answer] : cases)
        EXPECT_EQ(answer, standin.command(command)) << command;
    EXPECT_EQ("sent to 0 link(s)", standin.command("logout 02-00-00-10-03-01 02-00-00-00-01-02"));
}

TEST_F(StandinTest, APeerWithoutTheGroupKeyCannotLinkUp) {
    uint8_t other[UDPLINK_KEY_BYTES];
    // Every byte 0x5a gives a key other than the group key, so the token is refused and no link-up
    // is ever logged.
    std::memset(other, 0x5a, sizeof other);
    sctrl_client_link link;
    EXPECT_FALSE(link_up(&link, other));
    EXPECT_EQ(std::string::npos, log.str().find("connected")) << log.str();
}

}  // namespace
