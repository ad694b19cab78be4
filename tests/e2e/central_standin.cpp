/*
 * Plays the central side of the udplink protocol for end-to-end runs. start opens the server with
 * a key parsed by central_parse_key and hooks link changes to write JSON lines to the log stream.
 * step has to be called repeatedly to advance the server and drain each slot's received records
 * into JSON lines. Info data records that describe an AP are kept by MAC. command turns a text
 * line into records sent to every connected slot, and the "walled-garden" command uses the kept AP
 * list.
 */
#include "central_standin.h"

#include <sys/time.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "controller/sctrl_record_codec.h"
#include "controller/sctrl_records.h"

namespace {

// Seconds since the epoch, with microseconds as the fraction; used when the constructor gets no
// clock.
double wall_clock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Returns nullopt when a '%' is not followed by two hex digits, for example a trailing "%4".
// "a%20b" decodes to "a b".
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hex_digit(text[i + 1]) < 0 || hex_digit(text[i + 2]) < 0)
            return std::nullopt;
        out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
        i += 2;
    }
    return out;
}

// Splits on any run of whitespace, so repeated spaces yield no empty words.
std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// "ID=VALUE" with a three-digit id and a percent-encoded value.
bool id_and_value(const std::string& word, int* id, std::string* value) {
    // "041=a%20b" gives id 41 and value "a b"; an empty value after '=' is allowed.
    if (word.size() < 4 || word[3] != '=') return false;
    *id = 0;
    for (int i = 0; i < 3; ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        *id = *id * 10 + (word[i] - '0');
    }
    std::optional<std::string> decoded = percent_decoded(std::string_view(word).substr(4));
    if (!decoded) return false;
    *value = *decoded;
    return true;
}

bool number_of(const std::string& word, int* n) {
    // Accepts one to three digits only, so the range is 0 to 999 with no sign.
    if (word.empty() || word.size() > 3) return false;
    *n = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        *n = *n * 10 + (c - '0');
    }
    return true;
}

// Bridges the server's C callback to the object stored as callback_context by start.
void on_link_changed(void* context, int slot, int connected, const char* address) {
    static_cast<CentralStandin*>(context)->link_changed(slot, connected != 0, address);
}

}  // namespace

// One trailing newline is allowed; apart from it the text must be exactly two hex digits, of
// either case, per key byte. On failure the key may already be partly written.
bool central_parse_key(std::string_view text, uint8_t key[UDPLINK_KEY_BYTES]) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() != 2 * UDPLINK_KEY_BYTES) return false;
    for (size_t i = 0; i < UDPLINK_KEY_BYTES; ++i) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        key[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// A null clock falls back to wall_clock, so tests can pass a fixed clock to get repeatable times.
CentralStandin::CentralStandin(std::ostream& log, double (*clock)())
    : log_(log), clock_(clock ? clock : wall_clock) {}

bool CentralStandin::start(const std::string& address, const uint8_t key[UDPLINK_KEY_BYTES]) {
    udplink_server_config config;
    udplink_default_server_config(&config);
    config.protocol_id = CENTRAL_PROTOCOL_ID;
    std::copy(key, key + UDPLINK_KEY_BYTES, config.private_key);
    // The server calls back with this pointer, so the object must stay at this address while the
    // server runs.
    config.callback_context = this;
    config.connect_disconnect_callback = on_link_changed;
    udplink_server* server = udplink_server_create(address.c_str(), &config, 0.0);
    // On failure nothing is logged and the previous server is kept.
    if (!server) return false;
    udplink_server_start(server, CENTRAL_SLOTS);
    server_.replace(server);
    write("{\"time\":" + std::to_string(clock_()) + ",\"listening\":" + json_text(address) + "}");
    return true;
}

// Advances the server's time before updating it, then empties every slot's queue so that no record
// waits for the next step.
void CentralStandin::step(double seconds) {
    server_.advance(seconds);
    server_.update();
    std::vector<uint8_t> payload;
    for (int slot = 0; slot < CENTRAL_SLOTS; ++slot) {
        while (server_.receive(slot, &payload)) log_received(slot, payload);
    }
}

void CentralStandin::link_changed(int slot, bool connected, const char* address) {
    write("{\"time\":" + std::to_string(clock_()) + ",\"slot\":" + std::to_string(slot) +
          ",\"from\":" + json_text(address ? address : "") +
          ",\"link\":" + json_text(connected ? "connected" : "disconnected") + "}");
}

// A payload that sctrl_parse_record rejects is logged as "refused", with its raw bytes escaped,
// instead of being dropped.
void CentralStandin::log_received(int slot, const std::vector<uint8_t>& payload) {
    std::string line = "{\"time\":" + std::to_string(clock_()) +
                       ",\"slot\":" + std::to_string(slot) +
                       ",\"from\":" + json_text(server_.client_address(slot));
    std::optional<SctrlRecord> record = sctrl_parse_record(payload.data(), payload.size());
    if (!record) {
        std::string_view raw(reinterpret_cast<const char*>(payload.data()), payload.size());
        write(line + ",\"refused\":" + json_text(raw) + "}");
        return;
    }
    // The kind is one character, written as a one-character string; type and field ids go through
    // sctrl_field_text.
    line += ",\"kind\":" + json_text(std::string(1, record->kind)) +
            ",\"type\":" + json_text(sctrl_field_text(record->type)) + ",\"fields\":{";
    bool first = true;
    for (const auto& [id, value] : record->values) {
        line += (first ? "" : ",") + json_text(sctrl_field_text(id)) + ":" + json_text(value);
        first = false;
    }
    line += "},\"items\":[";
    first = true;
    for (int item : record->items) {
        line += (first ? "" : ",") + json_text(sctrl_field_text(item));
        first = false;
    }
    write(line + "]}");
    if (record->type == SCTRL_TYPE_INFO && record->kind == SCTRL_KIND_DATA) note_ap(record->values);
}

// Only records that carry the AP MAC, the WAN IP and the points are kept, and an empty MAC is
// ignored. A later record for the same MAC replaces the WAN IP.
void CentralStandin::note_ap(const std::map<int, std::string>& values) {
    auto mac = values.find(SCTRL_ID_AP_MAC), wan_ip = values.find(SCTRL_ID_WAN_IP);
    // An AP record carries its points; the walled-garden record does not.
    if (mac == values.end() || wan_ip == values.end() || values.count(SCTRL_ID_POINTS) == 0) return;
    if (!mac->second.empty()) aps_[mac->second] = wan_ip->second;
}

int CentralStandin::send_to_all(const std::string& record) {
    int sent = 0;
    auto data = reinterpret_cast<const uint8_t*>(record.c_str());
    for (int slot = 0; slot < CENTRAL_SLOTS; ++slot) {
        // Only slots with a client address get the record. The length includes the terminating NUL
        // from c_str(), and the count is of sends that succeeded.
        if (!server_.client_address(slot).empty() &&
            server_.send(slot, data, static_cast<int>(record.size()) + 1)) {
            ++sent;
        }
    }
    return sent;
}

// Returns a one-line answer and never throws on bad input; each usage error names the expected
// form.
std::string CentralStandin::command(std::string_view line) {
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) return "error: empty command";
    const std::string& verb = words[0];
    const auto sent = [](int links) { return "sent to " + std::to_string(links) + " link(s)"; };

    if (verb == "control") {
        SctrlControl control;
        if (words.size() != 4 || (words[1] != "on" && words[1] != "off") ||
            !number_of(words[2], &control.status_period) ||
            !number_of(words[3], &control.record_period)) {
            return "error: control on|off STATUS_PERIOD RECORD_PERIOD";
        }
        control.reporting = words[1] == "on";
        std::optional<std::string> record = sctrl_build_control(control);
        return record ? sent(send_to_all(*record)) : "error: the record cannot be built";
    }
    if (verb == "logout") {
        if (words.size() != 3) return "error: logout AP_MAC CLIENT_MAC";
        std::optional<std::string> record = sctrl_build_remote_logout({words[1], words[2]});
        return record ? sent(send_to_all(*record)) : "error: the record cannot be built";
    }
    if (verb == "wifi" || verb == "walled-garden") {
        // "wifi MAC ID=VALUE..." targets one AP, while "walled-garden ID=VALUE..." sends one
        // record per AP seen so far.
        const size_t first_value = verb == "wifi" ? 2 : 1;
        if (words.size() <= first_value) return "error: " + verb + " needs ID=VALUE items";
        std::vector<std::pair<int, std::string>> items;
        for (size_t i = first_value; i < words.size(); ++i) {
            int id = 0;
            std::string value;
            if (!id_and_value(words[i], &id, &value)) return "error: bad item " + words[i];
            if (verb == "walled-garden" &&
                (id < SCTRL_ID_GROUP_FIRST || id > SCTRL_ID_WALLED_GARDEN))
                return "error: a walled-garden change has the ids 040-048";
            items.emplace_back(id, value);
        }
        std::vector<std::string> targets;
        if (verb == "wifi") {
            targets.push_back(words[1]);
        } else {
            // With no AP seen yet this sends nothing and answers "0 AP(s)".
            for (const auto& [mac, wan_ip] : aps_) targets.push_back(mac);
        }
        int links = 0;
        for (const std::string& ap_mac : targets) {
            // Each record starts with the AP MAC, followed by the items in the order given.
            SctrlRecordWriter writer(SCTRL_KIND_DATA, SCTRL_TYPE_WIFI_SETTINGS, SCTRL_RECORD_BYTES);
            writer.text(SCTRL_ID_AP_MAC, ap_mac);
            for (const auto& [id, value] : items) writer.text(id, value);
            std::optional<std::string> record = writer.finish();
            if (!record) return "error: the record cannot be built";
            links += send_to_all(*record);
        }
        if (verb == "wifi") return sent(links);
        return "sent for " + std::to_string(targets.size()) + " AP(s), " + sent(links);
    }
    // Lists the count, then "MAC=WAN_IP" for each kept AP, in the container's order.
    if (verb == "aps") {
        std::string answer = std::to_string(aps_.size()) + " AP(s)";
        for (const auto& [mac, wan_ip] : aps_) answer += " " + mac + "=" + wan_ip;
        return answer;
    }
    return "error: unknown command " + verb;
}

// Flushes after each line so that a process reading the log sees every event at once.
void CentralStandin::write(const std::string& json) { log_ << json << '\n' << std::flush; }
