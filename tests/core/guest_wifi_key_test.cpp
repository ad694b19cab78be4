/*
 * Tests guest_wifi_set_key, which sets a radio's guest network key and encryption through uci. It
 * reads each current value and issues a set or delete only when that value differs, returning
 * whether anything changed. For radio 0 it also updates device_info().guest_key. Each case scripts
 * the current key and encryption on a fresh RecordingEnv and compares the exact command list.
 */
#include "core/guest_wifi_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device_info.h"
#include "recording_env.h"

namespace {

using Commands = std::vector<std::string>;

// These helpers build the command strings exactly as they are expected to be recorded.
std::string get(const std::string& key) { return "uci -q get " + key; }
std::string set(const std::string& assignment) {
    return "uci set " + assignment + " > /dev/null 2>&1";
}

TEST(GuestWifiKey, SetsOnlyWhatDiffersAndShowsRadioZerosKey) {
    // When opening, only the encryption is read, and the key is deleted only if encryption was on.
    // Otherwise the key is read before the encryption. A key holding "$(" is set inside single
    // quotes, so the shell takes it as data.
    const struct {
        const char* what;
        int radio;
        bool open;
        std::string key;
        std::string current_key;
        std::string current_encryption;
        Commands commands;
        bool changed;
        std::string shown;
    } cases[] = {
        {"opened: the old key goes",
         0,
         true,
         "ignored",
         "old",
         "psk2",
         {get("wireless.guest0.encryption"), set("wireless.guest0.encryption=\"none\""),
          "uci delete wireless.guest0.key > /dev/null 2>&1"},
         true,
         "!empty!!"},
        {"already open: no delete",
         1,
         true,
         "",
         "",
         "none",
         {get("wireless.guest1.encryption")},
         false,
         "shown before"},
        {"a new key",
         0,
         false,
         "secret",
         "old",
         "psk2",
         {get("wireless.guest0.key"), set("wireless.guest0.key=\"secret\""),
          get("wireless.guest0.encryption")},
         true,
         "secret"},
        {"the key kept, encryption turned on",
         1,
         false,
         "secret",
         "secret",
         "none",
         {get("wireless.guest1.key"), get("wireless.guest1.encryption"),
          set("wireless.guest1.encryption=\"psk2\"")},
         true,
         "shown before"},
        {"nothing differs",
         0,
         false,
         "secret",
         "secret",
         "psk2",
         {get("wireless.guest0.key"), get("wireless.guest0.encryption")},
         false,
         "secret"},
        {"a hostile key is data",
         0,
         false,
         "$(reboot)",
         "old",
         "psk2",
         {get("wireless.guest0.key"), set("wireless.guest0.key='$(reboot)'"),
          get("wireless.guest0.encryption")},
         true,
         "$(reboot)"},
    };
    // A fresh RecordingEnv per case keeps each command list to that case alone.
    for (const auto& c : cases) {
        RecordingEnv fake;
        ScopedEnv scoped{fake};
        const std::string guest = "wireless.guest" + std::to_string(c.radio);
        fake.script_output(get(guest + ".key"), c.current_key + "\n");
        fake.script_output(get(guest + ".encryption"), c.current_encryption + "\n");
        DeviceInfo info = device_info();
        // Seeding "shown before" exposes which cases replace it. Radio 1 never does, and radio 0
        // always does, even when nothing changed; an opened network shows "!empty!!".
        info.guest_key = "shown before";
        set_device_info(info);

        EXPECT_EQ(c.changed, guest_wifi_set_key(c.radio, c.open, c.key)) << c.what;
        EXPECT_EQ(c.commands, fake.commands()) << c.what;
        EXPECT_EQ(c.shown, device_info().guest_key) << c.what;
    }
}

}  // namespace
