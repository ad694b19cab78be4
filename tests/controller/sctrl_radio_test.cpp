/*
 * Tests how the controller turns a block of radio facts into channel and power texts and reads
 * those texts back into a peer's block. Blocks are built from plain per-radio lists by helpers,
 * and the texts are checked against fixed strings. Reading is checked for caps on counts and
 * lengths, for tags past the last radio slot and for broken input. The last test runs
 * sctrl_read_radio_info against a RecordingEnv that answers shell commands with scripted output,
 * then checks the stored own block and radio count.
 */
#include "controller/sctrl_radio.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_env.h"

namespace {

// One radio's plain data; its position in the vector picks the radio slot in the block.
struct Radio {
    std::vector<std::string> channels;
    std::vector<int> powers;
    int current = 0;
};

// Copies radio r into slot r of each RadioInfo array and leaves later entries at their defaults,
// so an empty string or a zero power marks an unused entry. Nothing here checks bounds, so every
// list must fit the block's arrays.
RadioInfo block_of(const std::vector<Radio>& radios) {
    RadioInfo block;
    for (size_t r = 0; r < radios.size(); ++r) {
        for (size_t i = 0; i < radios[r].channels.size(); ++i)
            block.channels[r][i] = radios[r].channels[i];
        for (size_t i = 0; i < radios[r].powers.size(); ++i)
            block.max_power[r][i] = radios[r].powers[i];
        block.current_power[r] = radios[r].current;
    }
    return block;
}

// Skips empty entries, so an empty channel in the middle vanishes here just as the writer leaves
// it out: {"1","","11"} is written "<2>1,11,".
std::vector<std::string> channels_of(const RadioInfo& block, int radio) {
    std::vector<std::string> channels;
    for (const std::string& channel : block.channels[radio]) {
        if (!channel.empty()) channels.push_back(channel);
    }
    return channels;
}

// Skips zero powers in the same way, matching {20,0,18} being written "<2>20,18,".
std::vector<int> powers_of(const RadioInfo& block, int radio) {
    std::vector<int> powers;
    for (int power : block.max_power[radio]) {
        if (power != 0) powers.push_back(power);
    }
    return powers;
}

using Text = std::optional<std::string>;

TEST(RadioTexts, WrittenPerRadioWithItsBandAndReadBack) {
    // A peer's block read from the texts gives the same texts again, except
    // where a radio reports channels without powers: the readers fill radios
    // in the order of the lists, and such a radio has no power list.
    const struct {
        std::vector<Radio> radios;
        Text channel_text, power_text;
        // Cleared only where the texts do not survive a read-back.
        bool reads_back = true;
    } cases[] = {
        {{{{"1", "6*", "11"}, {20, 20, 20}, 17}},
         "<2>1,6*,11,",
         "<2>20,20,20,<TX2>17<TX0>0<TX0>0<0>"},
        {{{{"36*", "40", "44"}, {23, 23, 20}, 20}},
         "<5>36*,40,44,",
         "<5>23,23,20,<TX5>20<TX0>0<TX0>0<0>"},
        // The band follows the first channel: 29 is still 2.4 GHz, 30 is not.
        {{{{"29"}, {10}, 5}, {{"30"}, {12}, 6}},
         "<2>29,<5>30,",
         "<2>10,<5>12,<TX2>5<TX5>6<TX0>0<0>"},
        // A radio without powers reports band 0; a current power below 1 is 0.
        {{{{"11*"}, {}, 15}, {{"36"}, {23}, -3}},
         "<2>11*,<5>36,",
         "<5>23,<TX0>15<TX5>0<TX0>0<0>",
         false},
        {{{{"1", "", "11"}, {20, 0, 18}, 20}}, "<2>1,11,", "<2>20,18,<TX2>20<TX0>0<TX0>0<0>"},
        {{}, std::nullopt, std::nullopt},
    };
    // Every case checks both writers; only cases with reads_back set also parse the texts into a
    // fresh peer block and write them again.
    for (const auto& c : cases) {
        const RadioInfo block = block_of(c.radios);
        const Text channel_text = sctrl_channel_text(block);
        const Text power_text = sctrl_power_text(block);
        EXPECT_EQ(c.channel_text, channel_text);
        EXPECT_EQ(c.power_text, power_text);
        if (!c.reads_back) continue;
        RadioInfo peer;
        // A writer that returned nullopt feeds the reader an empty text, so the last case also
        // checks that nothing read gives nullopt again.
        sctrl_parse_channel_text(channel_text.value_or(""), peer);
        sctrl_parse_power_text(power_text.value_or(""), peer);
        EXPECT_EQ(channel_text, sctrl_channel_text(peer)) << c.channel_text.value_or("none");
        EXPECT_EQ(power_text, sctrl_power_text(peer)) << c.power_text.value_or("none");
    }
}

// Sixty channels under one tag are cut to fifty. "1234567" is kept as its first five characters
// and the empty entry between commas is skipped. A second "<2>" opens the third radio, and "<5>99"
// finds no slot left because the block holds three radios.
TEST(RadioTexts, ReadersFillRadiosInOrderAndStayInsideTheBlock) {
    RadioInfo peer;
    peer.default_ssid = "old";
    peer.max_power[2][5] = 9;
    std::string many = "<2>";
    for (int channel = 1; channel <= 60; ++channel) many += std::to_string(channel) + ",";
    // Reading the channel text starts from a fresh block. The SSID and the power set above are
    // gone, and both disabled flags read 1 afterwards.
    sctrl_parse_channel_text(many + "<5>1234567,,36*<2>7,<5>99,", peer);
    ASSERT_EQ(50u, channels_of(peer, 0).size());
    EXPECT_EQ("50", channels_of(peer, 0).back());
    EXPECT_EQ((std::vector<std::string>{"12345", "36*"}), channels_of(peer, 1));
    EXPECT_EQ(std::vector<std::string>{"7"}, channels_of(peer, 2));
    EXPECT_EQ("", peer.default_ssid);
    EXPECT_TRUE(powers_of(peer, 2).empty());
    EXPECT_EQ(1, peer.default_radio_disabled);
    EXPECT_EQ(1, peer.guest_disabled);

    // "18<5>" still yields 18 without a trailing comma. The leading <TX0>0 takes no slot, so 17,
    // 21 and 3 land in slots 0 to 2 and the last entry, 4, has nowhere to go.
    sctrl_parse_power_text("<2>20,18<5>23,<TX0>0<TX2>17<TX5>21<TX2>3<TX5>4<0>", peer);
    EXPECT_EQ((std::vector<int>{20, 18}), powers_of(peer, 0));
    EXPECT_EQ(std::vector<int>{23}, powers_of(peer, 1));
    EXPECT_EQ(17, peer.current_power[0]);
    EXPECT_EQ(21, peer.current_power[1]);
    EXPECT_EQ(3, peer.current_power[2]);
    // Reading powers leaves the channels read before untouched.
    EXPECT_EQ(std::vector<std::string>{"7"}, channels_of(peer, 2));

    // Each broken text must leave the block with nothing either writer would send.
    for (const char* broken : {"", "no tags", "<2", "<>,,,", ">1,2<"}) {
        RadioInfo empty;
        sctrl_parse_channel_text(broken, empty);
        sctrl_parse_power_text(broken, empty);
        EXPECT_EQ(std::nullopt, sctrl_channel_text(empty)) << broken;
        EXPECT_EQ(std::nullopt, sctrl_power_text(empty)) << broken;
    }
}

// The fake answers by command text, so these strings must match what the reader runs character for
// character.
const std::string LIST_RADIOS = "ls -l /sys/class/ieee80211 |  awk '{print $9}' | grep -o 'phy.*'";

std::string channel_command(const std::string& phy) {
    return "iw phy " + phy +
           " info | grep -v 'radar detection\\|no IR' | grep -E 'MHz' | grep -E '[*]' | "
           "grep -E 'dBm' | awk -F[][] '{print $1 $2}' | awk '{print $4}'";
}

std::string power_command(const std::string& phy) {
    return "iw phy " + phy +
           " info | grep -v 'radar detection\\|no IR' | grep -E 'MHz' | grep -E '[*]' | "
           "grep -E 'dBm' | awk -F[][] '{print $3}' | awk '{gsub(/[(]/,\"\"); print $1}'";
}

TEST(RadioRead, OwnBlockFromUciIwAndIwinfo) {
    RecordingEnv fake;
    ScopedEnv scoped{fake};
    fake.script_output("uci -q get wireless.default_radio0.ssid", "Cafe\n");
    fake.script_output("uci -q get wireless.guest0.ssid", "Cafe Guests\n");
    fake.script_output("uci -q get wireless.guest0.key", "secret99\n");
    fake.script_output("uci -q get wireless.default_radio0.disabled", "0\n");
    fake.script_output("uci -q get wireless.guest0.disabled", "1\n");
    fake.script_output(LIST_RADIOS, "phy0\nphy1\nphy2\nphy3\n");
    fake.script_output("uci -q get wireless.radio0.channel", "6\n");
    // The empty line in the output is skipped, and channel 6 gets a star because it is the
    // configured channel of radio0.
    fake.script_output(channel_command("phy0"), "1\n6\n\n11\n");
    fake.script_output(power_command("phy0"), "20\n20\n18\n");
    fake.script_output(
        "iwinfo phy0 info",
        "phy0      ESSID: \"Cafe\"\n          Tx-Power: 17 dBm  Link Quality: 0/70\n");
    // "auto" matches no listed channel, so no channel of the second radio is starred.
    fake.script_output("uci -q get wireless.radio1.channel", "auto\n");
    fake.script_output(channel_command("phy1"), "36\n40\n");
    fake.script_output(power_command("phy1"), "23\n23\n");
    fake.script_output("iwinfo phy1 info", "          Tx-Power: 20 dBm\n");

    sctrl_read_radio_info();
    RadioInfo own = sctrl_own_radio();
    EXPECT_EQ("<2>1,6*,11,<5>36,40,", sctrl_channel_text(own));
    EXPECT_EQ("<2>20,20,18,<5>23,23,<TX2>17<TX5>20<TX0>0<0>", sctrl_power_text(own));
    EXPECT_EQ("Cafe", own.default_ssid);
    EXPECT_EQ("Cafe Guests", own.guest_ssid);
    EXPECT_EQ("secret99", own.guest_key);
    EXPECT_EQ(0, own.default_radio_disabled);
    EXPECT_EQ(1, own.guest_disabled);
    // Four radios listed, three read; the count is the number listed.
    EXPECT_EQ(4, sctrl_radio_count());
    // With three slots, phy3 is counted but no command may ever name it.
    for (const std::string& command : fake.commands())
        EXPECT_EQ(std::string::npos, command.find("phy3")) << command;

    // A later read takes the new values, keeps a flag it cannot read and
    // leaves the radio count alone.
    fake.reset();
    fake.script_output(LIST_RADIOS, "phy0\n");
    // The fourth value in ScriptedResult makes this read fail, so the guest flag must keep its
    // earlier 1.
    fake.script("uci -q get wireless.guest0.disabled", ScriptedResult{0, "", false, true});
    sctrl_read_radio_info();
    own = sctrl_own_radio();
    // Only phy0 is listed and none of its commands are scripted, so the block ends up with no
    // channels at all.
    EXPECT_EQ(std::nullopt, sctrl_channel_text(own));
    EXPECT_EQ("", own.default_ssid);
    EXPECT_EQ(1, own.guest_disabled);
    EXPECT_EQ(4, sctrl_radio_count());
}

}  // namespace
