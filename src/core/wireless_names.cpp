/*
 * Picks the main access points out of iwinfo's interface list and derives each one's guest device.
 * phy_name parses "phyN-apM" names; if any line parses, only the "-ap0" names are kept, sorted by
 * radio, and otherwise the list is read in the older chunked way.
 */
#include "core/wireless_names.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/str_utils.h"

namespace {

struct PhyName {
    unsigned long radio;
    unsigned long access_point;
    size_t access_point_at;  // where its number begins
};

// Moves `at` past every digit found. None or more than four rejects the number, which also keeps
// stoul within range: "phy12345-ap0" fails.
std::optional<unsigned long> digits_at(const std::string& text, size_t& at) {
    size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == start || at - start > 4) return std::nullopt;
    return std::stoul(text.substr(start, at - start));
}

// "phy<radio>-ap<access point>", nothing more.
std::optional<PhyName> phy_name(const std::string& name) {
    // On a name shorter than three characters this compares the whole name, so "ph" fails too.
    if (name.compare(0, 3, "phy") != 0) return std::nullopt;
    size_t at = 3;
    std::optional<unsigned long> radio = digits_at(name, at);
    if (!radio || name.compare(at, 3, "-ap") != 0) return std::nullopt;
    at += 3;
    const size_t access_point_at = at;
    std::optional<unsigned long> access_point = digits_at(name, at);
    // Trailing characters reject the name: "phy0-ap0x" is not parsed.
    if (!access_point || at != name.size()) return std::nullopt;
    return PhyName{*radio, *access_point, access_point_at};
}

std::vector<std::string> radios_first_access_points(const std::vector<std::string>& names) {
    std::vector<std::pair<unsigned long, std::string>> found;
    for (const std::string& name : names) {
        std::optional<PhyName> phy = phy_name(name);
        if (phy && phy->access_point == 0) found.emplace_back(phy->radio, name);
    }
    // A stable sort keeps names with the same radio number in list order, and both are kept.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> result;
    for (const auto& entry : found) result.push_back(entry.second);
    return result;
}

// Up to 22.03 the virtual interfaces ("wlan0-1") follow the radios' own.
std::vector<std::string> names_before_first_virtual(const std::string& output) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < output.size()) {
        size_t newline = output.find('\n', start);
        size_t end = newline == std::string::npos ? output.size() : newline;
        // Lines longer than 9 characters are split: "abcdefghijk" gives "abcdefghi", then "jk".
        size_t length = std::min<size_t>(9, end - start);
        std::string piece = output.substr(start, length);
        start += length;
        // The newline is skipped only when the piece reached it; a split line continues with its
        // remainder.
        if (start == newline) ++start;
        if (piece.find('-') != std::string::npos) break;
        if (!piece.empty()) names.push_back(piece);
    }
    return names;
}

}  // namespace

std::vector<std::string> main_access_points(const std::string& iwinfo_names) {
    const std::vector<std::string> names = split(iwinfo_names, "\n");
    if (std::any_of(names.begin(), names.end(),
                    [](const std::string& name) { return phy_name(name).has_value(); })) {
        return radios_first_access_points(names);
    }
    return names_before_first_virtual(iwinfo_names);
}

std::string guest_device(const std::string& main_access_point) {
    if (std::optional<PhyName> phy = phy_name(main_access_point)) {
        // "phy1-ap0" has its number at 7, giving "phy1-ap" plus "1", that is "phy1-ap1".
        return main_access_point.substr(0, phy->access_point_at) +
               std::to_string(phy->access_point + 1);
    }
    return main_access_point + "-1";
}
