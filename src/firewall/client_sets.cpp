/*
 * Builds and reads the ipset text for the client sets. client_sets_creation writes the create
 * lines, including two list:set entries that each join a LAN and a guest bitmap:ip,mac set.
 * client_set_members parses a save listing back into SetMember records, keeping only add lines for
 * sets that client_sets names, with a readable element and counter. Whether an address uses the
 * LAN or the guest set depends only on its prefix.
 */
#include "firewall/client_sets.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "core/network_constants.h"
#include "core/str_utils.h"
#include "firewall/mac_address.h"

namespace {

// small gives /24 and middle gives /22; large, and any value outside the enum, fall through to
// /18.
std::string lan_range(LanClass lan_class) {
    switch (lan_class) {
        case LanClass::small:
            return std::string(LAN_NETWORK) + "/24";
        case LanClass::middle:
            return std::string(LAN_NETWORK) + "/22";
        case LanClass::large:
            break;
    }
    return std::string(LAN_NETWORK) + "/18";
}

// From the first guest network's first address to the last one's last.
std::string guest_range() {
    // With FIRST_GUEST_OCTET f and GUEST_NETWORKS n, the range runs from GUEST_PREFIX f.0 to
    // GUEST_PREFIX (f+n-1).255. For example, f 1 and n 4 cover .1.0 through .4.255.
    return GUEST_PREFIX + std::to_string(FIRST_GUEST_OCTET) + ".0-" + GUEST_PREFIX +
           std::to_string(FIRST_GUEST_OCTET + GUEST_NETWORKS - 1) + ".255";
}

bool client_set(const std::string& name) {
    for (const std::string& set : client_sets()) {
        if (set == name) return true;
    }
    return false;
}

std::optional<uint64_t> counter_value(const std::string& text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The check happens before multiplying, because value*10+digit would pass UINT64_MAX. A
        // counter too large for 64 bits therefore makes the line unreadable instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "10.200.0.5" or, in an upload set, "10.200.0.5,02:00:00:00:01:0B".
bool read_element(const std::string& element, SetMember& member) {
    const size_t comma = element.find(',');
    member.address = element.substr(0, comma);
    if (!ipv4_valid(member.address)) return false;
    const bool upload = member.set == LAN_UPLOAD_SET || member.set == GUEST_UPLOAD_SET ||
                        member.set == LAN_DEVICE_UPLOAD_SET ||
                        member.set == GUEST_DEVICE_UPLOAD_SET;
    // Only the upload sets hold address,MAC pairs; an element of any other set must contain no
    // comma.
    if (!upload) return comma == std::string::npos;
    if (comma == std::string::npos) return false;
    const std::optional<std::string> mac = mac_match_text(element.substr(comma + 1));
    // The matched MAC must be exactly as long as everything after the comma, so any trailing text
    // makes the element unreadable.
    if (!mac || mac->size() != element.size() - comma - 1) return false;
    member.mac = *mac;
    return true;
}

// The list of two bitmap:ip,mac sets, the LAN's range and the guests'.
std::string upload_sets(LanClass lan_class, const char* list, const char* lan, const char* guest,
                        const char* options) {
    return std::string("create ") + lan + " bitmap:ip,mac range " + lan_range(lan_class) + options +
           "\n" + "create " + guest + " bitmap:ip,mac range " + guest_range() + options + "\n" +
           "create " + list + " list:set\n" + "add " + list + " " + lan + "\n" + "add " + list +
           " " + guest + "\n";
}

bool on_lan(const std::string& address) { return address.rfind(LAN_PREFIX, 0) == 0; }

}  // namespace

std::string client_sets_creation(LanClass lan_class) {
    // The client upload and download sets get counters, and the download set also gets skbinfo for
    // its priority; the device sets are created with neither.
    return upload_sets(lan_class, UPLOAD_SET, LAN_UPLOAD_SET, GUEST_UPLOAD_SET, " counters") +
           "create " + DOWNLOAD_SET + " hash:ip counters skbinfo\n" + "create " + DEVICE_SET +
           " hash:ip\n" +
           upload_sets(lan_class, DEVICE_UPLOAD_SET, LAN_DEVICE_UPLOAD_SET, GUEST_DEVICE_UPLOAD_SET,
                       "") +
           "create " + DEVICE_DOWNLOAD_SET + " hash:ip\n";
}

std::vector<std::string> client_sets() {
    return {UPLOAD_SET,         LAN_UPLOAD_SET,    GUEST_UPLOAD_SET,      DOWNLOAD_SET,
            DEVICE_SET,         DEVICE_UPLOAD_SET, LAN_DEVICE_UPLOAD_SET, GUEST_DEVICE_UPLOAD_SET,
            DEVICE_DOWNLOAD_SET};
}

const char* upload_set_of(const std::string& address) {
    return on_lan(address) ? LAN_UPLOAD_SET : GUEST_UPLOAD_SET;
}

const char* device_upload_set_of(const std::string& address) {
    return on_lan(address) ? LAN_DEVICE_UPLOAD_SET : GUEST_DEVICE_UPLOAD_SET;
}

bool device_set(const std::string& name) {
    return name == DEVICE_SET || name == LAN_DEVICE_UPLOAD_SET || name == GUEST_DEVICE_UPLOAD_SET ||
           name == DEVICE_DOWNLOAD_SET;
}

std::optional<std::string> download_class(const std::string& download_mark) {
    if (download_mark.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = strtoll(download_mark.c_str(), &end, 0);
    // HTB class minors are 16 bits.
    if (*end != '\0' || value <= 0 || value > 0xffff) return std::nullopt;
    std::ostringstream text;
    // strtoll with base 0 accepts decimal, 0x-hex or leading-zero octal. The minor is printed in
    // hex as tc class ids are, so a mark of 20 or 0x14 both give 1:14.
    text << "1:" << std::hex << value;
    return text.str();
}

std::vector<SetMember> client_set_members(const std::string& listing) {
    std::vector<SetMember> members;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string verb, element;
        SetMember member;
        if (!(words >> verb >> member.set >> element) || verb != "add" || !client_set(member.set) ||
            !read_element(element, member)) {
            continue;
        }
        bool readable = true;
        // Reads key/value pairs after the element. A bytes value that is not a valid counter drops
        // the whole line; keys other than bytes and skbprio are ignored.
        for (std::string key, value; readable && words >> key >> value;) {
            if (key == "bytes") {
                member.bytes = counter_value(value);
                readable = member.bytes.has_value();
            } else if (key == "skbprio") {
                member.priority = value;
            }
        }
        if (readable) members.push_back(member);
    }
    return members;
}

bool client_sets_listed(const std::string& listing) {
    for (const char* set : {LAN_UPLOAD_SET, GUEST_UPLOAD_SET, DOWNLOAD_SET, DEVICE_SET}) {
        const std::string head = std::string("create ") + set + " ";
        // A set counts as listed only if its create line starts the listing or some later line.
        // The trailing space keeps a name that is just a prefix of another from matching, and only
        // these four sets are checked.
        if (listing.rfind(head, 0) != 0 && listing.find("\n" + head) == std::string::npos) {
            return false;
        }
    }
    return true;
}
