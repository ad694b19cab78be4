/*
 * Reads this access point's radios from UCI and the iw and iwinfo tools into a RadioInfo block
 * kept under own_mutex. It also converts radio data to and from the tagged channel and power
 * texts. sctrl_read_radio_info builds a whole new block without the lock and swaps it in at the
 * end, so sctrl_own_radio returns either the old block or the new one. The channel text gives each
 * radio a band tag and its channel list. The power text carries the maximum powers per band, then
 * the current power per radio under TX tags.
 */
#include "controller/sctrl_radio.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/env.h"
#include "core/shell_readers.h"
#include "core/str_utils.h"
#include "core/uci.h"

namespace {

// Channel lines read from iw are cut to 9 characters, and channels parsed from a received text to
// 5.
constexpr size_t CHANNEL_LINE_MAX = 9;
constexpr size_t CHANNEL_ENTRY_MAX = 5;

std::mutex own_mutex;
RadioInfo own_block;
int radio_count = 0;
// radio_count is set once, by the first read whose listing command ran; later reads never change
// it.
bool radio_count_known = false;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> output_lines(const std::string& command) {
    std::optional<std::string> output = env().read_output(command);
    return output ? lines_of(*output) : std::vector<std::string>();
}

// A key that cannot be read gives an empty text.
void read_text(const char* key, std::string& into) { into = uci_get(key).value_or(""); }

// A flag that cannot be read keeps its value.
void read_flag(const char* key, int& into) {
    std::optional<std::string> value = uci_get(key);
    // An absent or empty value leaves into as it was; a value that is no number gives 0.
    if (value && !value->empty()) into = atoi(value->c_str());
}

std::string current_channel(int radio) {
    std::optional<std::string> line =
        shell_first_line("uci -q get wireless.radio" + std::to_string(radio) + ".channel", 16);
    // Falls back to "0" when UCI gives nothing.
    return line && !line->empty() ? *line : "0";
}

void read_channels(const std::string& phy, int radio, RadioInfo& block) {
    const std::string current = current_channel(radio);
    int entry = 0;
    for (std::string line :
         output_lines("iw phy " + phy +
                      " info | grep -v 'radar detection\\|no IR' | grep -E 'MHz' | grep -E '[*]' | "
                      "grep -E 'dBm' | awk -F[][] '{print $1 $2}' | awk '{print $4}'")) {
        // Only the first SCTRL_RADIO_CHANNELS non-empty lines are kept; the rest are read and
        // ignored.
        if (line.empty() || entry == SCTRL_RADIO_CHANNELS) continue;
        line.resize(std::min(line.size(), CHANNEL_LINE_MAX));
        // The configured channel gets a trailing '*', as in "36*".
        if (line == current) line += "*";
        block.channels[radio][entry++] = line;
    }
}

void read_max_powers(const std::string& phy, int radio, RadioInfo& block) {
    int entry = 0;
    for (const std::string& line : output_lines(
             "iw phy " + phy +
             " info | grep -v 'radar detection\\|no IR' | grep -E 'MHz' | grep -E '[*]' | "
             "grep -E 'dBm' | awk -F[][] '{print $3}' | awk '{gsub(/[(]/,\"\"); print $1}'")) {
        if (line.empty() || entry == SCTRL_RADIO_CHANNELS) continue;
        int power = 0;
        // A line that is no number leaves power at 0, which has_powers and sctrl_power_text treat
        // as no power.
        sscanf(line.c_str(), "%d", &power);
        block.max_power[radio][entry++] = power;
    }
}

void read_current_power(const std::string& phy, int radio, RadioInfo& block) {
    for (const std::string& line : output_lines("iwinfo " + phy + " info")) {
        if (line.find("Tx-Power:") == std::string::npos) continue;
        char word[32] = "";
        // The word after "Tx-Power:" is the value, so "Tx-Power: 20 dBm" gives 20. Only the first
        // such line is looked at, and a line without a second word leaves the value as it was.
        if (sscanf(line.c_str(), "%*s %31s", word) == 1) block.current_power[radio] = atoi(word);
        return;
    }
}

bool has_channels(const RadioInfo& block, int radio) {
    for (const std::string& channel : block.channels[radio]) {
        if (!channel.empty()) return true;
    }
    return false;
}

bool has_powers(const RadioInfo& block, int radio) {
    for (int power : block.max_power[radio]) {
        if (power > 0) return true;
    }
    return false;
}

// "5" when the radio's first channel is above 29, else "2".
std::string band(const RadioInfo& block, int radio) {
    // A first channel of "36" or "36*" gives "5", since atoi stops at the star; "6", an empty
    // entry or a non-number gives "2".
    return atoi(block.channels[radio][0].c_str()) > 29 ? "5" : "2";
}

// The text cut into its tags and what follows each up to the next tag:
// "<2>1,6,<5>36," gives ("2", "1,6,") and ("5", "36,"). Text before the
// first tag and a tag without its ">" are dropped.
struct Piece {
    std::string_view tag, content;
};

std::vector<Piece> pieces_of(std::string_view text) {
    std::vector<Piece> pieces;
    size_t open = text.find('<');
    while (open != std::string_view::npos) {
        size_t close = text.find('>', open);
        if (close == std::string_view::npos) break;
        size_t next = text.find('<', close);
        std::string_view content = text.substr(
            close + 1, next == std::string_view::npos ? std::string_view::npos : next - close - 1);
        pieces.push_back({text.substr(open + 1, close - open - 1), content});
        // The next search starts at the following '<', and the loop ends when there is none.
        open = next;
    }
    return pieces;
}

// The non-empty items between commas.
std::vector<std::string_view> items_of(std::string_view list) {
    std::vector<std::string_view> items;
    size_t start = 0;
    // The <= lets the item after the last comma be read. "1,,6," gives "1" and "6": the empty item
    // between the commas and the end after the trailing comma add nothing.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        size_t end = comma == std::string_view::npos ? list.size() : comma;
        if (end > start) items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

int number_of(std::string_view text) { return atoi(std::string(text).c_str()); }

}  // namespace

void sctrl_read_radio_info() {
    RadioInfo block;
    {
        std::lock_guard<std::mutex> lock(own_mutex);
        // The disabled flags start from the stored values, so a UCI key that cannot be read keeps
        // the last known flag rather than 0.
        block.default_radio_disabled = own_block.default_radio_disabled;
        block.guest_disabled = own_block.guest_disabled;
    }
    read_text("wireless.default_radio0.ssid", block.default_ssid);
    read_text("wireless.guest0.ssid", block.guest_ssid);
    read_text("wireless.guest0.key", block.guest_key);
    read_flag("wireless.default_radio0.disabled", block.default_radio_disabled);
    read_flag("wireless.guest0.disabled", block.guest_disabled);

    std::optional<std::string> listing =
        env().read_output("ls -l /sys/class/ieee80211 |  awk '{print $9}' | grep -o 'phy.*'");
    int listed = 0;
    for (const std::string& name : listing ? lines_of(*listing) : std::vector<std::string>()) {
        if (name.empty()) continue;
        // Radios beyond SCTRL_RADIOS are still counted but not read.
        if (listed < SCTRL_RADIOS) {
            // Names come from sysfs; quoted all the same before they meet the shell.
            const std::string phy = shell_quote(name);
            read_channels(phy, listed, block);
            read_max_powers(phy, listed, block);
            read_current_power(phy, listed, block);
        }
        ++listed;
    }

    std::lock_guard<std::mutex> lock(own_mutex);
    own_block = block;
    // The count is only taken when the listing ran, so a failed first read leaves it to a later
    // one.
    if (listing && !radio_count_known) {
        radio_count = listed;
        radio_count_known = true;
    }
}

RadioInfo sctrl_own_radio() {
    std::lock_guard<std::mutex> lock(own_mutex);
    return own_block;
}

int sctrl_radio_count() {
    std::lock_guard<std::mutex> lock(own_mutex);
    return radio_count;
}

std::optional<std::string> sctrl_channel_text(const RadioInfo& radio) {
    std::string text;
    for (int r = 0; r < SCTRL_RADIOS; ++r) {
        if (!has_channels(radio, r)) continue;
        // A radio listing 1, 6* and 11 gives "<2>1,6*,11,"; radios without channels add nothing.
        text += "<" + band(radio, r) + ">";
        for (const std::string& channel : radio.channels[r]) {
            if (!channel.empty()) text += channel + ",";
        }
    }
    // No radio with channels gives none rather than an empty text.
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> sctrl_power_text(const RadioInfo& radio) {
    std::string text;
    for (int r = 0; r < SCTRL_RADIOS; ++r) {
        if (!has_powers(radio, r)) continue;
        text += "<" + band(radio, r) + ">";
        for (int power : radio.max_power[r]) {
            if (power > 0) text += std::to_string(power) + ",";
        }
    }
    if (text.empty()) return std::nullopt;
    for (int r = 0; r < SCTRL_RADIOS; ++r) {
        // A TX piece follows for every radio slot up to SCTRL_RADIOS, tagged "0" when that radio
        // has no powers; a current power below 1 is sent as 0.
        const std::string tag = has_powers(radio, r) ? band(radio, r) : "0";
        const int power = radio.current_power[r] < 1 ? 0 : radio.current_power[r];
        text += "<TX" + tag + ">" + std::to_string(power);
    }
    // The closing "<0>" piece is ignored by sctrl_parse_power_text, which reads only the 2, 5, TX2
    // and TX5 tags.
    return text + "<0>";
}

void sctrl_parse_channel_text(std::string_view text, RadioInfo& radio) {
    // The whole block is reset and both disabled flags are set to 1, so only the channel lists of
    // the result come from the text.
    radio = RadioInfo{};
    radio.default_radio_disabled = 1;
    radio.guest_disabled = 1;
    int list = 0;
    for (const Piece& piece : pieces_of(text)) {
        // Each piece fills the next radio's list whatever its tag: "<2>1,6,<5>36," fills radio 0
        // with 1 and 6, and radio 1 with 36.
        if (list == SCTRL_RADIOS) break;
        int entry = 0;
        for (std::string_view item : items_of(piece.content)) {
            if (entry == SCTRL_RADIO_CHANNELS) break;
            radio.channels[list][entry++] = item.substr(0, CHANNEL_ENTRY_MAX);
        }
        ++list;
    }
}

void sctrl_parse_power_text(std::string_view text, RadioInfo& radio) {
    for (int r = 0; r < SCTRL_RADIOS; ++r) {
        // Only powers are cleared; channels and other fields of radio keep their values.
        for (int& power : radio.max_power[r]) power = 0;
        radio.current_power[r] = 0;
    }
    int list = 0, current = 0;
    for (const Piece& piece : pieces_of(text)) {
        if ((piece.tag == "2" || piece.tag == "5") && list < SCTRL_RADIOS) {
            int entry = 0;
            for (std::string_view item : items_of(piece.content)) {
                if (entry == SCTRL_RADIO_CHANNELS) break;
                radio.max_power[list][entry++] = number_of(item);
            }
            ++list;
        } else if ((piece.tag == "TX2" || piece.tag == "TX5") && current < SCTRL_RADIOS) {
            // Only TX2 and TX5 pieces count; each fills the next current-power entry in the order
            // they appear.
            radio.current_power[current++] = number_of(piece.content);
        }
    }
}
