/*
 * Checks whether a MAC answers for an IPv4 address by running ip through the environment.
 * neighbour_probe_start validates both values, finds the route's device and sets the neighbour
 * entry to probe. neighbour_probe_answer then lists that entry, and neighbour_probe_reading maps
 * the listing's words to a NeighbourAnswer. It falls back to pending whenever the output is not
 * one clear entry.
 */
#include "core/neighbour_probe.h"

#include <arpa/inet.h>

#include <cctype>
#include <sstream>
#include <vector>

#include "core/env.h"

namespace {

// Passed as the output limit for every ip command whose output is read.
constexpr size_t LISTING_LIMIT = 4096;
// The kernel's interface-name limit: 16 bytes, including the terminating NUL.
constexpr size_t DEVICE_NAME_MAX = 15;

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> list;
    for (std::string word; in >> word;) list.push_back(word);
    return list;
}

bool is_ipv4(const std::string& text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// Six pairs of hex digits joined by ':' or '-', as lower-case "aa:bb:..".
std::optional<std::string> mac_text(std::string text) {
    // 17 is six pairs of two digits plus five separators; every third character must be a
    // separator.
    if (text.size() != 17) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2) {
            if (c != ':' && c != '-') return std::nullopt;
            text[i] = ':';
        } else if (!isxdigit(c)) {
            return std::nullopt;
        } else {
            text[i] = static_cast<char>(tolower(c));
        }
    }
    return text;
}

bool is_device_name(const std::string& name) {
    if (name.empty() || name.size() > DEVICE_NAME_MAX) return false;
    for (const char c : name) {
        // Only letters, digits and "-_.@" pass, so a word of route output holding any other
        // character, or longer than 15, is not used as a device.
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != '@')
            return false;
    }
    return true;
}

// "ADDRESS dev DEVICE src ..." of "ip -4 route get ADDRESS".
std::optional<std::string> route_device(const std::string& address) {
    const std::optional<std::string> output =
        env().read_program_output({"ip", "-4", "route", "get", address}, LISTING_LIMIT);
    if (!output) return std::nullopt;
    // Only the first line of the output is searched for "dev NAME".
    const std::vector<std::string> w = words(output->substr(0, output->find('\n')));
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == "dev" && is_device_name(w[i + 1])) return w[i + 1];
    }
    return std::nullopt;
}

}  // namespace

std::optional<NeighbourProbe> neighbour_probe_start(const std::string& address,
                                                    const std::string& mac) {
    const std::optional<std::string> lladdr = mac_text(mac);
    if (!is_ipv4(address) || !lladdr) return std::nullopt;
    const std::optional<std::string> device = route_device(address);
    if (!device) return std::nullopt;
    const int status =
        env().run_with_input_status({"ip", "-4", "neigh", "replace", address, "lladdr", *lladdr,
                                     "dev", *device, "nud", "probe"},
                                    "");
    if (status != 0) return std::nullopt;
    return NeighbourProbe{address, *lladdr, *device};
}

NeighbourAnswer neighbour_probe_reading(const NeighbourProbe& probe, const std::string& listing) {
    std::istringstream lines(listing);
    std::vector<std::string> w;
    for (std::string line; std::getline(lines, line);) {
        if (!words(line).empty()) {
            // A second non-blank line makes the listing ambiguous, so the answer waits.
            if (!w.empty()) return NeighbourAnswer::pending;  // one entry is expected
            w = words(line);
        }
    }
    // No entry: the listing may have failed; only a FAILED entry tells.
    if (w.empty()) return NeighbourAnswer::pending;
    if (w[0] != probe.address) return NeighbourAnswer::pending;
    const std::string& state = w.back();
    // The state is the last word; FAILED or INCOMPLETE means no answer came to the probe.
    if (state == "FAILED" || state == "INCOMPLETE") return NeighbourAnswer::silent;
    std::optional<std::string> mac;
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        // The word after each lladdr is read, so the last one decides; if that word is not a MAC,
        // the answer stays pending.
        if (w[i] == "lladdr") mac = mac_text(w[i + 1]);
    }
    if (!mac) return NeighbourAnswer::pending;
    if (*mac != probe.mac) return NeighbourAnswer::another;
    // The right MAC in any state but REACHABLE, PROBE or STALE for example, still counts as
    // pending.
    return state == "REACHABLE" ? NeighbourAnswer::answers : NeighbourAnswer::pending;
}

NeighbourAnswer neighbour_probe_answer(const NeighbourProbe& probe) {
    const std::optional<std::string> listing = env().read_program_output(
        {"ip", "-4", "neigh", "show", "to", probe.address, "dev", probe.device}, LISTING_LIMIT);
    // A table that cannot be read gives pending, never silent.
    if (!listing) return NeighbourAnswer::pending;
    return neighbour_probe_reading(probe, *listing);
}
