// The records of the controller as plain data, with their builders and
// readers. A builder gives the record text (send it with its zero byte) or
// nothing when the values do not fit the record; a reader takes a record that
// sctrl_parse_record accepted. Every call works on its own data and may run
// on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/sctrl_record_codec.h"

// Walled-garden groups in the order of their ids, 040 to 047.
inline constexpr const char* SCTRL_GROUP_TAGS[8] = {
    "#FACEBOOK",  "#LINKEDIN",  "#TWITTER", "#GOOGLE",
    "#INSTAGRAM", "#VKONTAKTE", "#YOUTUBE", "#PAYPAL",
};

// An access point's values as its info answer and the master's AP record
// carry them; the wire id of each is in its comment.
struct SctrlApData {
    double points = 0.0;             // 011
    std::string mac;                 // 012
    std::string model;               // 013
    std::string wan_ip;              // 014
    int answered = 0;                // 015
    int master = 0;                  // 016
    std::string default_ssid;        // 017
    std::string guest_ssid;          // 018
    int default_radio_disabled = 0;  // 019
    int guest_disabled = 0;          // 020
    std::string guest_key;           // 021
    std::string channel_text;        // 022, left out when empty
    std::string power_text;          // 023, left out when empty
    int https_redirect = 0;          // 024
    int auto_update = 0;             // 025
    int dns_web_filtering = 0;       // 027
    std::string dns_web_filter_ip;   // 028
    std::string public_ip;           // 029
    int uptime = 0;                  // 030
    int active_sessions = 0;         // 033
    int autostart = 0;               // 034
    int hotspot_enabled = 0;         // 035
    int max_inactive_time = 0;       // 036
    std::string dhcp_option;         // 038
    int groups[8] = {};              // 040-047, SCTRL_GROUP_TAGS order
    std::string walled_garden;       // 048, travels in its own record
    std::string version;             // 081
    int update_available = 0;        // 082

    bool operator==(const SctrlApData&) const = default;
};

// A client's session as the device events carry it.
struct SctrlDeviceEvent {
    std::string user_name;        // 053
    std::string address;          // 054
    std::string mac;              // 055
    std::string download_rate;    // 056
    std::string upload_rate;      // 057
    uint64_t download_total = 0;  // 058
    uint64_t upload_total = 0;    // 059
    int remaining_time = 0;       // 060
    uint64_t data_quota = 0;      // 061
    std::string device_type;      // 062
    int reserved = 0;             // 063, always 0
    std::string ap_wan_ip;        // 065, hand-over record only
    int hand_over = 0;            // 066, hand-over record only

    bool operator==(const SctrlDeviceEvent&) const = default;
};

struct SctrlAppeared {
    std::string mac;        // 055
    int milliseconds = 0;   // 064
    std::string ap_wan_ip;  // 065

    bool operator==(const SctrlAppeared&) const = default;
};

struct SctrlStatus {
    std::string ap_mac;          // 012
    uint64_t download_rate = 0;  // 072, bytes per second
    uint64_t upload_rate = 0;    // 073
    int active_sessions = 0;     // 033
    int memory_total = 0;        // 075, kB
    int memory_used = 0;         // 076
    int memory_free = 0;         // 077
    double load_1 = 0.0;         // 078, per CPU
    double load_5 = 0.0;         // 079
    double load_15 = 0.0;        // 080
    int reporting = 0;           // 086

    bool operator==(const SctrlStatus&) const = default;
};

// Reporting control: both periods in seconds, 0 to 999.
struct SctrlControl {
    bool reporting = false;
    int status_period = 0;
    int record_period = 0;

    bool operator==(const SctrlControl&) const = default;
};

struct SctrlRemoteLogout {
    std::string ap_mac;      // 012
    std::string client_mac;  // 085

    bool operator==(const SctrlRemoteLogout&) const = default;
};

// A settings change for one AP. An absent value leaves that setting alone.
// None holds a line break; only the custom list holds several lines.
struct SctrlWifiSettings {
    std::optional<std::string> ap_mac;                  // 012
    std::optional<std::string> wan_ip;                  // 014
    std::optional<std::string> default_ssid;            // 017
    std::optional<std::string> guest_ssid;              // 018
    std::optional<std::string> default_radio_disabled;  // 019
    std::optional<std::string> guest_disabled;          // 020
    std::optional<std::string> guest_key;               // 021, "0": open network
    std::optional<std::string> channels;                // 022, one per radio, ","-separated
    std::optional<std::string> tx_powers;               // 023, likewise
    std::optional<std::string> https_redirect;          // 024
    std::optional<std::string> auto_update;             // 025
    std::optional<std::string> reboot;                  // 026
    std::optional<std::string> dns_web_filtering;       // 027
    std::optional<std::string> dns_web_filter_ip;       // 028
    std::optional<std::string> autostart;               // 034
    std::optional<std::string> max_inactive_time;       // 036
    std::optional<std::string> dns_servers;             // 038
    std::optional<std::string> groups[8];               // 040-047, "0" off
    std::optional<std::string> custom_list;             // 048
    std::optional<std::string> update_request;          // 083

    bool operator==(const SctrlWifiSettings&) const = default;
};

// The ids an info request asks for, in their order.
const std::vector<int>& sctrl_request_ids();
std::optional<std::string> sctrl_build_request();

// The answer to the asked ids with this AP's values. When the list (048) is
// asked, its field is answered "Unknow" and the list goes in a walled-garden
// record of its own, beside the answer.
struct SctrlAnswer {
    std::optional<std::string> answer;
    std::optional<std::string> walled_garden;
};
SctrlAnswer sctrl_answer_request(const std::vector<int>& asked_ids, const SctrlApData& own);

std::optional<std::string> sctrl_build_ap_record(const SctrlApData& ap,
                                                 const std::string& master_mac);
std::optional<std::string> sctrl_build_walled_garden_record(const std::string& ap_mac,
                                                            const std::string& list);
// Every value an info answer, AP record or walled-garden record holds.
SctrlApData sctrl_read_ap_data(const SctrlRecord& record);

std::optional<std::string> sctrl_build_control(const SctrlControl& control);
SctrlControl sctrl_read_control(const SctrlRecord& record);

std::optional<std::string> sctrl_build_status(const SctrlStatus& status);
SctrlStatus sctrl_read_status(const SctrlRecord& record);

std::optional<std::string> sctrl_build_login(const SctrlDeviceEvent& event);
std::optional<std::string> sctrl_build_active(const SctrlDeviceEvent& event);
std::optional<std::string> sctrl_build_logout(const SctrlDeviceEvent& event);
SctrlDeviceEvent sctrl_read_device_event(const SctrlRecord& record);

std::optional<std::string> sctrl_build_appeared(const SctrlAppeared& appeared);
SctrlAppeared sctrl_read_appeared(const SctrlRecord& record);

std::optional<std::string> sctrl_build_remote_logout(const SctrlRemoteLogout& logout);
SctrlRemoteLogout sctrl_read_remote_logout(const SctrlRecord& record);

std::optional<std::string> sctrl_build_wifi_settings(const SctrlWifiSettings& settings);
SctrlWifiSettings sctrl_read_wifi_settings(const SctrlRecord& record);
