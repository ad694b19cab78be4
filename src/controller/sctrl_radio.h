// This access point's radios and Wi-Fi names as the group reports them: the
// radio block, read from uci, iw and iwinfo, and the two texts in which it
// travels (channels and transmit powers, one list per radio). Peers' blocks
// are filled from those texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr int SCTRL_RADIOS = 3;
inline constexpr int SCTRL_RADIO_CHANNELS = 50;

struct RadioInfo {
    // Channel numbers as text; the current channel carries a "*" after its
    // number. Entries past the last channel are empty.
    std::string channels[SCTRL_RADIOS][SCTRL_RADIO_CHANNELS];
    // Maximum transmit power (dBm) of the channel at the same position; 0
    // past the last channel.
    int max_power[SCTRL_RADIOS][SCTRL_RADIO_CHANNELS] = {};
    int current_power[SCTRL_RADIOS] = {};
    int default_radio_disabled = 0;
    int guest_disabled = 0;
    std::string default_ssid, guest_ssid, guest_key;
};

// Reads this access point's block again (at the controller's set-up and
// after a Wi-Fi change). The first read that can list the radios also
// fixes the radio count.
void sctrl_read_radio_info();
// A copy of this access point's block.
RadioInfo sctrl_own_radio();
// The number of radios the first read found; 0 before it.
int sctrl_radio_count();

// The channel text: per radio with channels "<" band ">" and every channel
// followed by ",", e.g. "<2>1,6*,11,". None when no radio has channels.
std::optional<std::string> sctrl_channel_text(const RadioInfo& radio);
// The power text: per radio with powers "<" band ">" and every power above
// 0 followed by ","; then "<TX" band ">" and the current power of radios 0,
// 1 and 2 (band "0" for a radio without powers), then "<0>". None when no
// radio has powers.
std::optional<std::string> sctrl_power_text(const RadioInfo& radio);

// Fill a peer's block from its texts. The channel reader clears the whole
// block first (SSIDs and key empty, both disabled flags 1), so read the
// channel text before the power text. The lists fill radios 0, 1 and 2 in
// the order they appear; entries beyond the block's room are dropped.
void sctrl_parse_channel_text(std::string_view text, RadioInfo& radio);
void sctrl_parse_power_text(std::string_view text, RadioInfo& radio);
