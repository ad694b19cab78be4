// The ids of the fields that the controller's records carry, named for what
// each carries. An id means the same in every record type that holds it;
// where a record type gives the value another form, the comment says so.
// The wire holds each id as three decimal digits.
#pragma once

enum SctrlFieldId : int {
    // The reporting control's switch: bare items, not fields.
    SCTRL_ID_REPORTING_ON = 6,
    SCTRL_ID_REPORTING_OFF = 7,

    // An access point as its info answer and the master's AP record carry it.
    SCTRL_ID_MASTER_MAC = 10,  // the sending master's own MAC, AP record only
    SCTRL_ID_POINTS = 11,
    // The AP's MAC; in a status report the reporting AP's, in a settings
    // change or remote logout the AP the order is for.
    SCTRL_ID_AP_MAC = 12,
    SCTRL_ID_MODEL = 13,
    SCTRL_ID_WAN_IP = 14,
    SCTRL_ID_ANSWERED = 15,  // the master's view of the AP, AP record only
    SCTRL_ID_MASTER = 16,    // likewise
    SCTRL_ID_DEFAULT_SSID = 17,
    SCTRL_ID_GUEST_SSID = 18,
    SCTRL_ID_DEFAULT_RADIO_DISABLED = 19,
    SCTRL_ID_GUEST_DISABLED = 20,
    SCTRL_ID_GUEST_KEY = 21,  // "0" in a settings change: an open network
    // The radios' channels and transmit powers: the AP's radio texts in its
    // info records, one value per radio ("," between) in a settings change.
    SCTRL_ID_CHANNELS = 22,
    SCTRL_ID_TX_POWERS = 23,
    SCTRL_ID_HTTPS_REDIRECT = 24,
    SCTRL_ID_AUTO_UPDATE = 25,
    SCTRL_ID_REBOOT = 26,  // settings change only
    SCTRL_ID_DNS_WEB_FILTERING = 27,
    SCTRL_ID_DNS_WEB_FILTER_IP = 28,
    SCTRL_ID_PUBLIC_IP = 29,
    SCTRL_ID_UPTIME = 30,
    SCTRL_ID_ACTIVE_SESSIONS = 33,  // also in the status report
    SCTRL_ID_AUTOSTART = 34,
    SCTRL_ID_HOTSPOT_ENABLED = 35,
    SCTRL_ID_MAX_INACTIVE_TIME = 36,
    // Asked for by every info request; no AP has a value for it, so it is
    // answered with SCTRL_ID_UNKNOWN.
    SCTRL_ID_NEVER_ANSWERED = 37,
    SCTRL_ID_LAN_DNS_SERVERS = 38,  // the LAN's DHCP DNS option without its "6,"
    // Walled-garden groups switched on, in SCTRL_GROUP_TAGS order.
    SCTRL_ID_GROUP_FACEBOOK = 40,
    SCTRL_ID_GROUP_LINKEDIN = 41,
    SCTRL_ID_GROUP_TWITTER = 42,
    SCTRL_ID_GROUP_GOOGLE = 43,
    SCTRL_ID_GROUP_INSTAGRAM = 44,
    SCTRL_ID_GROUP_VKONTAKTE = 45,
    SCTRL_ID_GROUP_YOUTUBE = 46,
    SCTRL_ID_GROUP_PAYPAL = 47,
    // The custom walled-garden list, lines of host patterns; in a record of
    // its own beside the info answer.
    SCTRL_ID_WALLED_GARDEN = 48,

    // A client's session as the device events carry it.
    SCTRL_ID_USER_NAME = 53,
    SCTRL_ID_CLIENT_ADDRESS = 54,
    SCTRL_ID_CLIENT_MAC = 55,     // also in the appeared event
    SCTRL_ID_DOWNLOAD_RATE = 56,  // the session's shaping rate text
    SCTRL_ID_UPLOAD_RATE = 57,
    SCTRL_ID_DOWNLOAD_TOTAL = 58,
    SCTRL_ID_UPLOAD_TOTAL = 59,
    SCTRL_ID_REMAINING_TIME = 60,
    SCTRL_ID_DATA_QUOTA = 61,
    SCTRL_ID_DEVICE_TYPE = 62,
    SCTRL_ID_RESERVED = 63,             // always 0
    SCTRL_ID_ACTIVE_MILLISECONDS = 64,  // since the client appeared, appeared event only
    // The WAN address of the AP the client is at now: where it appeared, or
    // where a hand-over moves its session.
    SCTRL_ID_CLIENT_AP_WAN_IP = 65,
    SCTRL_ID_HAND_OVER = 66,

    // The status report (and SCTRL_ID_AP_MAC, SCTRL_ID_ACTIVE_SESSIONS).
    SCTRL_ID_AP_DOWNLOAD_RATE = 72,  // bytes per second
    SCTRL_ID_AP_UPLOAD_RATE = 73,
    SCTRL_ID_MEMORY_TOTAL = 75,  // kB
    SCTRL_ID_MEMORY_USED = 76,
    SCTRL_ID_MEMORY_FREE = 77,
    SCTRL_ID_LOAD_1 = 78,  // load averages per CPU
    SCTRL_ID_LOAD_5 = 79,
    SCTRL_ID_LOAD_15 = 80,

    SCTRL_ID_VERSION = 81,
    SCTRL_ID_UPDATE_AVAILABLE = 82,
    SCTRL_ID_UPDATE_REQUEST = 83,         // settings change only
    SCTRL_ID_CLIENT_MAC_TO_LOG_OUT = 85,  // remote logout only
    SCTRL_ID_REPORTING = 86,              // status report only

    // The answer to an asked id that has no value here.
    SCTRL_ID_UNKNOWN = 99,
};

inline constexpr int SCTRL_ID_GROUP_FIRST = SCTRL_ID_GROUP_FACEBOOK;
inline constexpr int SCTRL_ID_GROUP_LAST = SCTRL_ID_GROUP_PAYPAL;
