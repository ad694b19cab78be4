// The controller's records against fixed texts: every type is built from
// plain data into exactly its text, and that text read back into the data.
// Then the payloads a receiver must drop, and the values a builder must not
// send.
#include "controller/sctrl_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Framing bytes: SOH, the kind digit, ENQ, a three-digit type, STX, then fields each opened by
// TAB, then ETX and EOT. A data field is a three-digit id, a three-digit length and the value:
// "012017" is id 012 with a 17-byte MAC.
#define SOH "\x01"
#define STX "\x02"
#define ETX "\x03"
#define EOT "\x04"
#define ENQ "\x05"
#define TAB "\t"

// As it comes off a link: the text and its zero byte.
std::string payload(const std::string& text) { return text + '\0'; }

// Appends the zero byte a receiver requires; bare text is dropped.
std::optional<SctrlRecord> parse(const std::string& text) {
    return sctrl_parse_record(payload(text));
}

// Every field that travels gets a value, so a mix-up between two ids shows in the fixed texts;
// groups 0 and 3 are set to tell group slots apart.
SctrlApData own_ap() {
    SctrlApData ap;
    ap.points = 1234.5;
    ap.mac = "02-00-00-00-00-01";
    ap.model = "Archer C7";
    ap.wan_ip = "192.0.2.2";
    ap.channel_text = "<2>1,6*,11,";
    ap.default_ssid = "Cafe";
    ap.guest_ssid = "Cafe Guest";
    ap.guest_disabled = 1;
    ap.guest_key = "0";
    ap.public_ip = "198.51.100.7";
    ap.uptime = 3600;
    ap.active_sessions = 2;
    ap.autostart = 1;
    ap.hotspot_enabled = 1;
    ap.max_inactive_time = 900;
    ap.dhcp_option = "10.200.0.1";
    ap.groups[0] = 1;  // #FACEBOOK
    ap.groups[3] = 1;  // #GOOGLE
    ap.walled_garden = "example.com\nfoo.test\n";
    ap.version = "1.0.22";
    ap.dns_web_filtering = 1;
    ap.dns_web_filter_ip = "203.0.113.53";
    ap.auto_update = 1;
    return ap;
}

// answered and power_text are filled only here because the AP record carries them and the info
// answer does not.
SctrlApData peer_ap() {
    SctrlApData ap = own_ap();
    ap.answered = 1;
    ap.power_text = "<2>20,20,20,<TX2>20<TX0>0<TX0>0<0>";
    ap.walled_garden.clear();  // not part of the AP record
    return ap;
}

// data_quota needs more than 32 bits, so "5000000000" checks the 64-bit path both ways.
SctrlDeviceEvent session_event() {
    SctrlDeviceEvent event;
    event.user_name = "alice";
    event.address = "10.200.0.10";
    event.mac = "AA-BB-CC-DD-EE-FF";
    event.download_rate = "2048kbit";
    event.upload_rate = "1024kbit";
    event.remaining_time = 3600;
    event.data_quota = 5000000000ULL;  // beyond 32 bits
    event.device_type = "phone";
    return event;
}

// The AP address and hand-over flag appear only in the "active" record, as fields 065 and 066.
SctrlDeviceEvent hand_over_event() {
    SctrlDeviceEvent event = session_event();
    event.ap_wan_ip = "192.0.2.3";
    event.hand_over = 1;
    return event;
}

// load_15 of 0.125 is written as "0.12", so the read check expects 0.12, not 0.125.
SctrlStatus status() {
    SctrlStatus s;
    s.ap_mac = "02-00-00-00-00-01";
    s.download_rate = 125000;
    s.upload_rate = 4200;
    s.active_sessions = 3;
    s.memory_total = 124000;
    s.memory_used = 61000;
    s.memory_free = 63000;
    s.load_1 = 0.5;
    s.load_5 = 0.25;
    s.load_15 = 0.125;  // printed with two decimals
    s.reporting = 1;
    return s;
}

// The quotes, semicolon and $(x) must pass through unchanged; the field length 019 counts them as
// raw bytes.
SctrlWifiSettings wifi_settings() {
    SctrlWifiSettings settings;
    settings.ap_mac = "02-00-00-00-00-02";
    settings.default_ssid = "Lobby \"North\"; $(x)";
    settings.guest_key = "0";
    settings.channels = "6,36";
    settings.groups[0] = "1";
    settings.groups[1] = "0";
    settings.custom_list = "a.test\nb.test\n";
    settings.update_request = "1";
    return settings;
}

// clang-format off
const std::string REQUEST_TEXT =
    SOH "1" ENQ "004" STX TAB "011" TAB "012" TAB "013" TAB "014" TAB "022" TAB "023" TAB "017"
    TAB "019" TAB "018" TAB "020" TAB "021" TAB "029" TAB "030" TAB "033" TAB "034" TAB "035"
    TAB "036" TAB "037" TAB "038" TAB "040" TAB "041" TAB "042" TAB "043" TAB "044" TAB "045"
    TAB "046" TAB "047" TAB "048" TAB "081" TAB "082" TAB "024" TAB "027" TAB "028" TAB "025"
    TAB ETX EOT;

// The answer of own_ap() to REQUEST_TEXT: no power text, so 023 is left out;
// 037 has no value and 048 travels in its own record.
const std::string ANSWER_TEXT =
    SOH "3" ENQ "004" STX TAB "011011" "1234.500000" TAB "012017" "02-00-00-00-00-01"
    TAB "013009" "Archer C7" TAB "014009" "192.0.2.2" TAB "022011" "<2>1,6*,11,"
    TAB "017004" "Cafe" TAB "019001" "0" TAB "018010" "Cafe Guest" TAB "020001" "1"
    TAB "021001" "0" TAB "029012" "198.51.100.7" TAB "030004" "3600" TAB "033001" "2"
    TAB "034001" "1" TAB "035001" "1" TAB "036003" "900" TAB "099006" "Unknow"
    TAB "038010" "10.200.0.1" TAB "040001" "1" TAB "041001" "0" TAB "042001" "0"
    TAB "043001" "1" TAB "044001" "0" TAB "045001" "0" TAB "046001" "0" TAB "047001" "0"
    TAB "099006" "Unknow" TAB "081006" "1.0.22" TAB "082001" "0" TAB "024001" "0"
    TAB "027001" "1" TAB "028012" "203.0.113.53" TAB "025001" "1" ETX EOT;

// The walled garden travels as field 048 in its own record, followed by the WAN IP in field 014.
const std::string WALLED_GARDEN_ANSWER_TEXT =
    SOH "3" ENQ "004" STX TAB "048021" "example.com\nfoo.test\n" TAB "014009" "192.0.2.2" ETX EOT;

// Unlike the answer, this record carries 010 with the master MAC given to the builder and 023 with
// the 34-byte power text, and its field order differs.
const std::string AP_RECORD_TEXT =
    SOH "3" ENQ "004" STX TAB "011011" "1234.500000" TAB "012017" "02-00-00-00-00-01"
    TAB "013009" "Archer C7" TAB "014009" "192.0.2.2" TAB "015001" "1" TAB "016001" "0"
    TAB "010017" "02-00-00-00-00-09" TAB "022011" "<2>1,6*,11,"
    TAB "023034" "<2>20,20,20,<TX2>20<TX0>0<TX0>0<0>" TAB "017004" "Cafe" TAB "019001" "0"
    TAB "018010" "Cafe Guest" TAB "020001" "1" TAB "021001" "0" TAB "029012" "198.51.100.7"
    TAB "030004" "3600" TAB "033001" "2" TAB "034001" "1" TAB "035001" "1" TAB "036003" "900"
    TAB "038010" "10.200.0.1" TAB "040001" "1" TAB "043001" "1" TAB "044001" "0"
    TAB "041001" "0" TAB "047001" "0" TAB "042001" "0" TAB "045001" "0" TAB "046001" "0"
    TAB "081006" "1.0.22" TAB "024001" "0" TAB "027001" "1" TAB "028012" "203.0.113.53"
    TAB "025001" "1" TAB "082001" "0" ETX EOT;

// Shared by the login, active and logout records; only the type differs, and the active record
// appends two fields.
#define SESSION_FIELDS                                                                   \
    TAB "053005" "alice" TAB "054011" "10.200.0.10" TAB "055017" "AA-BB-CC-DD-EE-FF"     \
    TAB "056008" "2048kbit" TAB "057008" "1024kbit" TAB "058001" "0" TAB "059001" "0"    \
    TAB "060004" "3600" TAB "061010" "5000000000" TAB "062005" "phone" TAB "063001" "0"

// Kind 2 and type 071; every value goes out as decimal text.
const std::string STATUS_TEXT =
    SOH "2" ENQ "071" STX TAB "012017" "02-00-00-00-00-01" TAB "072006" "125000"
    TAB "073004" "4200" TAB "033001" "3" TAB "075006" "124000" TAB "076005" "61000"
    TAB "077005" "63000" TAB "078004" "0.50" TAB "079004" "0.25" TAB "080004" "0.12"
    TAB "086001" "1" ETX EOT;

const std::string WIFI_SETTINGS_TEXT =
    SOH "3" ENQ "002" STX TAB "012017" "02-00-00-00-00-02"
    TAB "017019" "Lobby \"North\"; $(x)" TAB "021001" "0" TAB "022004" "6,36"
    TAB "040001" "1" TAB "041001" "0" TAB "048014" "a.test\nb.test\n" TAB "083001" "1"
    ETX EOT;

// One list drives both directions: build must produce text exactly, and parsing text must give a
// record that check_read accepts.
struct RecordCase {
    const char* name;
    std::string text;
    std::function<std::optional<std::string>()> build;
    std::function<void(const SctrlRecord&)> check_read;
};

// Built once on first call; both tests loop over the same cases.
const std::vector<RecordCase>& record_cases() {
    static const std::vector<RecordCase> cases = {
        {"info request", REQUEST_TEXT,
         [] { return sctrl_build_request(); },
         [](const SctrlRecord& r) {
             EXPECT_EQ(SCTRL_KIND_REQUEST, r.kind);
             EXPECT_EQ(sctrl_request_ids(), r.items);
         }},
        {"info answer", ANSWER_TEXT,
         [] { return sctrl_answer_request(sctrl_request_ids(), own_ap()).answer; },
         [](const SctrlRecord& r) {
             // The walled garden is cleared because the answer sends it in a separate record.
             SctrlApData expected = own_ap();
             expected.walled_garden.clear();
             EXPECT_EQ(expected, sctrl_read_ap_data(r));
         }},
        {"walled-garden record, answer form", WALLED_GARDEN_ANSWER_TEXT,
         [] { return sctrl_answer_request(sctrl_request_ids(), own_ap()).walled_garden; },
         [](const SctrlRecord& r) {
             // Reading that record fills only the garden and the WAN IP; every other field keeps
             // its default.
             SctrlApData expected;
             expected.walled_garden = "example.com\nfoo.test\n";
             expected.wan_ip = "192.0.2.2";
             EXPECT_EQ(expected, sctrl_read_ap_data(r));
         }},
        {"walled-garden record, master form",
         SOH "3" ENQ "004" STX TAB "012017" "02-00-00-00-00-01" TAB "048007" "x.test\n" ETX EOT,
         [] { return sctrl_build_walled_garden_record("02-00-00-00-00-01", "x.test\n"); },
         [](const SctrlRecord& r) {
             EXPECT_EQ("02-00-00-00-00-01", sctrl_read_ap_data(r).mac);
             EXPECT_EQ("x.test\n", sctrl_read_ap_data(r).walled_garden);
         }},
        {"AP record", AP_RECORD_TEXT,
         [] { return sctrl_build_ap_record(peer_ap(), "02-00-00-00-00-09"); },
         [](const SctrlRecord& r) {
             EXPECT_EQ(peer_ap(), sctrl_read_ap_data(r));
             // The master MAC is not part of SctrlApData, so it is checked through the raw field
             // lookup.
             EXPECT_EQ("02-00-00-00-00-09", *sctrl_value(r, SCTRL_ID_MASTER_MAC));
         }},
        {"reporting on", SOH "3" ENQ "005" STX TAB "006" TAB "030" TAB "120" ETX EOT,
         [] { return sctrl_build_control({true, 30, 120}); },
         [](const SctrlRecord& r) {
             // Control items are bare three-digit numbers: 006 turns reporting on and 007 turns it
             // off, followed by the two settings.
             EXPECT_EQ((SctrlControl{true, 30, 120}), sctrl_read_control(r));
         }},
        {"reporting off", SOH "3" ENQ "005" STX TAB "007" TAB "000" TAB "005" ETX EOT,
         [] { return sctrl_build_control({false, 0, 5}); },
         [](const SctrlRecord& r) {
             EXPECT_EQ((SctrlControl{false, 0, 5}), sctrl_read_control(r));
         }},
        {"status report", STATUS_TEXT,
         [] { return sctrl_build_status(status()); },
         [](const SctrlRecord& r) {
             SctrlStatus expected = status();
             expected.load_15 = 0.12;
             EXPECT_EQ(expected, sctrl_read_status(r));
         }},
        {"device logged in", SOH "2" ENQ "050" STX SESSION_FIELDS ETX EOT,
         [] { return sctrl_build_login(session_event()); },
         [](const SctrlRecord& r) { EXPECT_EQ(session_event(), sctrl_read_device_event(r)); }},
        {"device active",
         SOH "2" ENQ "051" STX SESSION_FIELDS TAB "065009" "192.0.2.3" TAB "066001" "1" ETX EOT,
         [] { return sctrl_build_active(hand_over_event()); },
         [](const SctrlRecord& r) { EXPECT_EQ(hand_over_event(), sctrl_read_device_event(r)); }},
        {"device logged out", SOH "2" ENQ "052" STX SESSION_FIELDS ETX EOT,
         [] { return sctrl_build_logout(session_event()); },
         [](const SctrlRecord& r) { EXPECT_EQ(session_event(), sctrl_read_device_event(r)); }},
        {"device appeared",
         SOH "2" ENQ "070" STX TAB "055017" "AA-BB-CC-DD-EE-FF" TAB "064001" "0"
         TAB "065009" "192.0.2.3" ETX EOT,
         [] { return sctrl_build_appeared({"AA-BB-CC-DD-EE-FF", 0, "192.0.2.3"}); },
         [](const SctrlRecord& r) {
             EXPECT_EQ((SctrlAppeared{"AA-BB-CC-DD-EE-FF", 0, "192.0.2.3"}),
                       sctrl_read_appeared(r));
         }},
        {"remote logout",
         SOH "3" ENQ "084" STX TAB "012017" "02-00-00-00-00-02" TAB "085017" "AA-BB-CC-DD-EE-FF"
         ETX EOT,
         [] { return sctrl_build_remote_logout({"02-00-00-00-00-02", "AA-BB-CC-DD-EE-FF"}); },
         [](const SctrlRecord& r) {
             EXPECT_EQ((SctrlRemoteLogout{"02-00-00-00-00-02", "AA-BB-CC-DD-EE-FF"}),
                       sctrl_read_remote_logout(r));
         }},
        {"Wi-Fi settings, shell characters kept as data", WIFI_SETTINGS_TEXT,
         [] { return sctrl_build_wifi_settings(wifi_settings()); },
         [](const SctrlRecord& r) { EXPECT_EQ(wifi_settings(), sctrl_read_wifi_settings(r)); }},
    };
    return cases;
}
// clang-format on

TEST(SctrlRecords, EveryTypeIsBuiltAsItsFixedText) {
    for (const RecordCase& c : record_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::optional<std::string>(c.text), c.build());
    }
}

TEST(SctrlRecords, EveryTypeIsReadFromItsFixedText) {
    for (const RecordCase& c : record_cases()) {
        SCOPED_TRACE(c.name);
        std::optional<SctrlRecord> record = parse(c.text);
        ASSERT_TRUE(record.has_value());
        // The type sits at bytes 3 to 5, after SOH, the kind and ENQ; the kind is byte 1.
        EXPECT_EQ(std::stoi(c.text.substr(3, 3)), record->type);
        EXPECT_EQ(c.text[1], record->kind);
        c.check_read(*record);
    }
}

// The layout is SOH, kind, ENQ, type at 3–5, STX at 6, TAB at 7, "006" at 8–10, TAB, "030" at
// 12–14, TAB, "120" at 16–18, then ETX and EOT: 21 bytes in all.
TEST(SctrlRecords, ReportingControlKeepsItsByteOffsets) {
    std::string text = *sctrl_build_control({true, 30, 120});
    ASSERT_EQ(21u, text.size());
    EXPECT_EQ('6', text[10]);
    EXPECT_EQ("030", text.substr(12, 3));
    EXPECT_EQ("120", text.substr(16, 3));
}

// An id with no value gives "099006Unknow" in its place. That covers the empty channel text, the
// never and already answered ids, the unknown id 200 and each 048, since the garden goes in its
// own record, sent once though asked twice.
TEST(SctrlRecords, AnswerMarksIdsWithoutValueAndSkipsEmptyRadioTexts) {
    SctrlApData ap = own_ap();
    ap.channel_text.clear();
    const int no_such_id = 200;
    SctrlAnswer answer = sctrl_answer_request(
        {SCTRL_ID_CHANNELS, SCTRL_ID_NEVER_ANSWERED, SCTRL_ID_ANSWERED, no_such_id, SCTRL_ID_WAN_IP,
         SCTRL_ID_WALLED_GARDEN, SCTRL_ID_WALLED_GARDEN},
        ap);
    // clang-format off
    EXPECT_EQ(std::optional<std::string>(
                  SOH "3" ENQ "004" STX TAB "099006" "Unknow" TAB "099006" "Unknow"
                  TAB "099006" "Unknow" TAB "014009" "192.0.2.2" TAB "099006" "Unknow"
                  TAB "099006" "Unknow" ETX EOT),
              answer.answer);
    // clang-format on
    EXPECT_EQ(std::optional<std::string>(WALLED_GARDEN_ANSWER_TEXT), answer.walled_garden);
    // Without 048 in the request, no walled-garden record is built.
    EXPECT_FALSE(
        sctrl_answer_request({SCTRL_ID_POINTS, SCTRL_ID_AP_MAC}, ap).walled_garden.has_value());
}

// Id 300 is skipped with its 900 bytes and not kept; the second 055 field replaces the first.
TEST(SctrlRecords, LaterFieldWithTheSameIdWinsAndUnreadIdsAreSkipped) {
    const std::string long_unread(900, 'x');
    // clang-format off
    std::optional<SctrlRecord> record = parse(SOH "2" ENQ "070" STX TAB "055001" "A"
                                              TAB "300900" + long_unread +
                                              TAB "055001" "B" ETX EOT);
    // clang-format on
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ("B", sctrl_read_appeared(*record).mac);
    EXPECT_EQ(nullptr, sctrl_value(*record, 300));
}

// Each a whole payload, zero byte included where it belongs.
struct BadPayload {
    const char* why;
    std::string bytes;
};

// The good payload is checked first so that each failure below comes from its single change.
TEST(SctrlRecords, ReceiverDropsBadPayloads) {
    const std::string good = SOH "2" ENQ "070" STX TAB
                                 "055001"
                                 "A" ETX EOT;
    ASSERT_TRUE(sctrl_parse_record(payload(good)).has_value());
    const std::string status_start = SOH "2" ENQ "071" STX TAB
                                         "012001"
                                         "M";
    // clang-format off
    const std::vector<BadPayload> cases = {
        {"empty", ""},
        {"no zero byte", good},
        {"zero byte inside", SOH "2" ENQ "070" STX + std::string(1, '\0') + ETX EOT + '\0'},
        {"two zero bytes", payload(good) + '\0'},
        {"truncated after a value", payload(SOH "2" ENQ "070" STX TAB "055001" "A")},
        {"truncated in the header", payload(SOH "2" ENQ "07")},
        {"last byte not EOT", payload(SOH "2" ENQ "070" STX TAB "055001" "A" ETX "x")},
        {"no ETX", payload(SOH "2" ENQ "070" STX TAB "055001" "AB" EOT)},
        {"no SOH", payload("x2" ENQ "070" STX ETX EOT)},
        {"kind not a digit", payload(SOH "x" ENQ "070" STX ETX EOT)},
        {"no STX", payload(SOH "2" ENQ "070" "x" ETX EOT)},
        {"type not digits", payload(SOH "2" ENQ "0x0" STX ETX EOT)},
        {"unknown type", payload(SOH "2" ENQ "099" STX TAB "055001" "A" ETX EOT)},
        {"length past the end", payload(SOH "2" ENQ "070" STX TAB "055009" "A" ETX EOT)},
        {"length not digits", payload(SOH "2" ENQ "070" STX TAB "0550x1" "A" ETX EOT)},
        {"id cut short", payload(SOH "2" ENQ "070" STX TAB "05" ETX EOT)},
        {"bytes between fields", payload(SOH "2" ENQ "070" STX "zz" TAB "055001" "A" ETX EOT)},
        {"value longer than kept",
         payload(SOH "2" ENQ "050" STX TAB "053128" + std::string(128, 'u') + ETX EOT)},
        {"number with letters", payload(SOH "2" ENQ "070" STX TAB "064003" "12a" ETX EOT)},
        {"empty number", payload(SOH "2" ENQ "070" STX TAB "064000" ETX EOT)},
        {"int out of range", payload(SOH "2" ENQ "070" STX TAB "064010" "2147483648" ETX EOT)},
        {"negative total", payload(SOH "2" ENQ "050" STX TAB "058002" "-1" ETX EOT)},
        {"total past 64 bits",
         payload(SOH "2" ENQ "050" STX TAB "058020" "18446744073709551616" ETX EOT)},
        {"points not a number", payload(SOH "3" ENQ "004" STX TAB "011003" "nan" ETX EOT)},
        {"points in exponent form", payload(SOH "3" ENQ "004" STX TAB "011005" "1e308" ETX EOT)},
        {"line break in an SSID setting",
         payload(SOH "3" ENQ "002" STX TAB "017008" "a\nb=evil" ETX EOT)},
        {"carriage return in a key setting",
         payload(SOH "3" ENQ "002" STX TAB "021003" "a\rb" ETX EOT)},
        {"carriage return in the custom list",
         payload(SOH "3" ENQ "002" STX TAB "048005" "a\r\nb\n" ETX EOT)},
        {"request id cut short", payload(SOH "1" ENQ "004" STX TAB "011" TAB "01" ETX EOT)},
        {"request with a value", payload(SOH "1" ENQ "004" STX TAB "011" "x" ETX EOT)},
        {"control switch other than on/off",
         payload(SOH "3" ENQ "005" STX TAB "008" TAB "030" TAB "120" ETX EOT)},
        {"control period not digits",
         payload(SOH "3" ENQ "005" STX TAB "006" TAB "03x" TAB "120" ETX EOT)},
        {"control one byte short",
         payload(SOH "3" ENQ "005" STX TAB "006" TAB "030" TAB "12" ETX EOT)},
        {"control with more items",
         payload(SOH "3" ENQ "005" STX TAB "006" TAB "030" TAB "120" TAB "001" ETX EOT)},
        {"status longer than a master keeps",
         payload(status_start + TAB "300231" + std::string(231, 'M') + ETX EOT)},
        {"larger than a link payload",
         payload(SOH "3" ENQ "004" STX TAB "300999" + std::string(999, 'x') + TAB "301178" +
                 std::string(178, 'x') + ETX EOT)},
    };
    // clang-format on
    for (const BadPayload& c : cases) {
        // SCOPED_TRACE names the case in any failure inside the loop.
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(sctrl_parse_record(c.bytes).has_value());
    }
}

// The largest values each receiver keeps still pass.
TEST(SctrlRecords, ReceiverTakesValuesUpToWhatItKeeps) {
    // clang-format off
    const std::string largest_status =
        SOH "2" ENQ "071" STX TAB "012001" "M" TAB "300230" + std::string(230, 'M') + ETX EOT;
    const std::vector<std::string> texts = {
        SOH "2" ENQ "050" STX TAB "053127" + std::string(127, 'u') + ETX EOT,
        SOH "3" ENQ "004" STX TAB "048999" + std::string(999, 'w') + ETX EOT,
        SOH "3" ENQ "004" STX TAB "022200" + std::string(200, ',') + ETX EOT,
        largest_status,
        SOH "3" ENQ "004" STX TAB "300999" + std::string(999, 'x') + TAB "301177" +
            std::string(177, 'x') + ETX EOT,  // 1199 bytes and the zero byte
        SOH "2" ENQ "050" STX TAB "053003" "a\nb" ETX EOT,  // not a setting
        SOH "1" ENQ "004" STX ETX EOT,
    };
    // clang-format on
    ASSERT_EQ(254u, largest_status.size());
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_TRUE(parse(text).has_value());
    }
}

// Builders check the receivers' limits before sending, and an empty optional means refused. Each
// input here breaks one limit: the user name length, the status size, points that cannot be
// printed as a plain number, a line break in a setting, or a period of 1000 or a negative value in
// control.
TEST(SctrlRecords, BuildersRefuseWhatReceiversWouldDrop) {
    SctrlDeviceEvent long_name = session_event();
    long_name.user_name.assign(128, 'u');
    SctrlStatus long_mac = status();
    long_mac.ap_mac.assign(200, 'M');
    SctrlApData huge_points = own_ap();
    huge_points.points = 1e300;  // more digits than a value carries
    SctrlApData infinite_points = own_ap();
    infinite_points.points = std::numeric_limits<double>::infinity();
    SctrlWifiSettings broken_ssid = wifi_settings();
    broken_ssid.default_ssid = "a\nb";
    SctrlApData many_texts = peer_ap();
    for (std::string* text :
         {&many_texts.default_ssid, &many_texts.guest_ssid, &many_texts.guest_key,
          &many_texts.public_ip, &many_texts.dhcp_option, &many_texts.version, &many_texts.model,
          &many_texts.dns_web_filter_ip}) {
        // Eight 127-byte texts fit each field alone, but together they push the record past 1200
        // bytes.
        text->assign(127, 's');
    }

    EXPECT_FALSE(sctrl_build_login(long_name).has_value());
    EXPECT_FALSE(sctrl_build_status(long_mac).has_value());
    EXPECT_FALSE(sctrl_build_ap_record(huge_points, "m").has_value());
    EXPECT_FALSE(sctrl_build_ap_record(infinite_points, "m").has_value());
    EXPECT_FALSE(sctrl_build_wifi_settings(broken_ssid).has_value());
    EXPECT_FALSE(sctrl_build_ap_record(many_texts, "m").has_value());  // past 1200 bytes
    EXPECT_FALSE(sctrl_build_walled_garden_record("m", std::string(1000, 'w')).has_value());
    EXPECT_FALSE(sctrl_build_control({true, 1000, 30}).has_value());
    EXPECT_FALSE(sctrl_build_control({true, 30, -1}).has_value());
    // Asked for too much: the answer would not fit one payload.
    EXPECT_FALSE(sctrl_answer_request(std::vector<int>(300, SCTRL_ID_NEVER_ANSWERED), own_ap())
                     .answer.has_value());
}

// Three digits carry every id, type and length; nothing wider may slip in cut.
TEST(SctrlRecords, WriterRefusesNumbersPastThreeDigits) {
    // Each writer has one number that needs four digits: an id, the type, or a length of 1000.
    // finish must refuse rather than cut it to three.
    SctrlRecordWriter wide_id(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    wide_id.item(1000);
    EXPECT_FALSE(wide_id.finish().has_value());
    SctrlRecordWriter wide_type(SCTRL_KIND_DATA, 1004, SCTRL_RECORD_BYTES);
    EXPECT_FALSE(wide_type.finish().has_value());
    SctrlRecordWriter long_value(SCTRL_KIND_DATA, SCTRL_TYPE_INFO, SCTRL_RECORD_BYTES);
    long_value.text(300, std::string(1000, 'x'));
    EXPECT_FALSE(long_value.finish().has_value());
}

}  // namespace
