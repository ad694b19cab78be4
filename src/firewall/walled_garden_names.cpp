#include "firewall/walled_garden_names.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>

#include "core/guarded.h"
#include "core/log.h"
#include "core/str_utils.h"
#include "firewall/dnsmasq_features.h"

namespace {

constexpr size_t HOST_NAME_CHARS = 253;
constexpr size_t LABEL_CHARS = 63;

bool label_valid(const std::string& label) {
    if (label.empty() || label.size() > LABEL_CHARS) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '-';
    });
}

// Every piece between dots, empty ones too ("a..b", ".a", "a.").
std::vector<std::string> labels_of(const std::string& name) {
    std::vector<std::string> labels;
    size_t start = 0;
    for (size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1)
        labels.push_back(name.substr(start, dot - start));
    labels.push_back(name.substr(start));
    return labels;
}

bool all_digits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The name of a line, lower case; "" when the line is no valid name.
std::string name_of(std::string line) {
    // dnsmasq's "/example.com/" matches example.com and every name under
    // it, so a wildcard needs nothing more than its parent.
    if (line.rfind("*.", 0) == 0) line.erase(0, 2);
    if (line.empty() || line.size() > HOST_NAME_CHARS) return "";
    to_lower(line);
    const std::vector<std::string> labels = labels_of(line);
    if (labels.size() < 2 || all_digits(labels.back())) return "";
    for (const std::string& label : labels) {
        if (!label_valid(label)) return "";
    }
    return line;
}

std::atomic<DnsmasqOwnedFile*> kept_file{nullptr};
// One reading of the file and its setting at a time: an older reading never
// lands after a newer one.
std::mutex follow_mutex;
Guarded<std::shared_ptr<const std::vector<std::string>>> current_names;

}  // namespace

WalledGardenNames walled_garden_names_of(const std::vector<std::string>& lines) {
    WalledGardenNames result;
    for (std::string line : lines) {
        strip_whitespace(line);
        if (line.empty() || line[0] == '#' || ipv4_valid(line)) continue;
        const std::string name = name_of(line);
        if (name.empty()) {
            result.skipped.push_back(line);
        } else if (std::find(result.names.begin(), result.names.end(), name) ==
                   result.names.end()) {
            result.names.push_back(name);
        }
    }
    return result;
}

std::vector<std::string> walled_garden_names_lines(const std::vector<std::string>& names,
                                                   const FirewallBackend& backend) {
    std::vector<std::string> lines;
    std::vector<std::string> chunk;
    for (const std::string& name : names) {
        chunk.push_back(name);
        if (chunk.size() > 1 &&
            backend.walled_garden_names_line(chunk).size() > DNSMASQ_OWNED_LINE_MAX) {
            chunk.pop_back();
            lines.push_back(backend.walled_garden_names_line(chunk));
            chunk = {name};
        }
    }
    if (!chunk.empty()) lines.push_back(backend.walled_garden_names_line(chunk));
    return lines;
}

void walled_garden_names_keep_in(DnsmasqOwnedFile* file) { kept_file = file; }

namespace {

// The backend's dnsmasq lines for the names; none, with a log line, when
// the router's dnsmasq lacks what they need ("ipset=..." or "nftset=..."):
// it would not start on them.
std::vector<std::string> set_lines_dnsmasq_takes(const std::vector<std::string>& names,
                                                 const std::string& walled_garden_path) {
    std::vector<std::string> lines = walled_garden_names_lines(names, firewall_backend());
    if (lines.empty()) return lines;
    const std::string needed = lines.front().substr(0, lines.front().find('='));
    if (dnsmasq_supports(needed)) return lines;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "Walled garden by name off: the router's dnsmasq has no %s support "
                "(dnsmasq-full has it); the addresses in %s still work",
                needed.c_str(), walled_garden_path.c_str());
    return {};
}

}  // namespace

void walled_garden_names_follow(const std::string& walled_garden_path) {
    DnsmasqOwnedFile* file = kept_file;
    if (file == nullptr) return;
    std::lock_guard<std::mutex> lock(follow_mutex);
    std::ifstream in(walled_garden_path);
    if (!in) return;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const WalledGardenNames found = walled_garden_names_of(lines);
    if (!found.skipped.empty()) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                    "%zu lines of %s are neither an address nor a host name: skipped",
                    found.skipped.size(), walled_garden_path.c_str());
    }
    const std::vector<std::string> set_lines =
        set_lines_dnsmasq_takes(found.names, walled_garden_path);
    // Without the set lines the names stay captive for the DNS server too.
    current_names.set(std::make_shared<const std::vector<std::string>>(
        set_lines.empty() ? std::vector<std::string>{} : found.names));
    file->set(WALLED_GARDEN_NAMES_PART, set_lines);
}

std::shared_ptr<const std::vector<std::string>> walled_garden_names_current() {
    return current_names.get();
}
