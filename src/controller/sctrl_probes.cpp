/*
 * Reads facts about the box and its WAN side by running shell commands and parsing their text.
 * Plain parsers for addresses, subnets and host lists sit alongside. The WAN address and prefix
 * from the first two probes form the network that the fping sweep and the ARP filter both use.
 * sctrl_public_ip records in an atomic flag whether it found an address, and
 * sctrl_public_address_known reads that flag without a lock.
 */
#include "controller/sctrl_probes.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "core/arp_table.h"
#include "core/deployment.h"
#include "core/env.h"
#include "core/log.h"
#include "core/network_constants.h"
#include "core/shell_readers.h"
#include "core/str_utils.h"

namespace {

// Written by every sctrl_public_ip call; false until the first probe finds an address.
std::atomic<bool> public_address_known{false};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The WAN network (the address's first three octets and ".0") and its
// prefix length (0..32).
struct WanNet {
    uint32_t base;
    int prefix;
};

std::optional<WanNet> wan_net() {
    std::optional<std::string> ip = sctrl_wan_ip();
    std::optional<uint32_t> number = ip ? sctrl_parse_ipv4(*ip) : std::nullopt;
    if (!number) return std::nullopt;
    std::optional<std::string> prefix_text = sctrl_wan_prefix_text();
    int prefix = prefix_text ? std::clamp(atoi(prefix_text->c_str()), 0, 32) : 24;
    return WanNet{*number & 0xFFFFFF00u, prefix};
}

std::string address_text(uint32_t number) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", number >> 24, number >> 16 & 255, number >> 8 & 255,
             number & 255);
    return text;
}

}  // namespace

std::optional<std::string> sctrl_wan_ip() {
    std::optional<std::string> output = env().read_output(
        "ip -4 addr show | grep 'inet' | awk '{print $2}' | grep -E -o "
        "'([0-9]{1,3}[\\.]){3}[0-9]{1,3}'");
    if (!output) return std::nullopt;
    for (const std::string& line : lines_of(*output)) {
        // Lines keep the order in which ip lists the addresses; the first that is neither loopback
        // nor LAN_GATEWAY_ADDRESS is taken.
        if (line.empty() || line == "127.0.0.1" || line == LAN_GATEWAY_ADDRESS) continue;
        return line;
    }
    return std::nullopt;
}

std::optional<std::string> sctrl_wan_prefix_text() {
    std::optional<std::string> line =
        shell_first_line(std::string("ip -4 addr show | grep 'inet' | grep -v '127.0.0.1\\|") +
                             LAN_GATEWAY_ADDRESS + "' | awk '{print $2}' | cut -d '/' -f 2",
                         32);
    // An empty first line counts as no prefix, so wan_net falls back to 24.
    if (!line || line->empty()) return std::nullopt;
    return line;
}

std::optional<std::string> sctrl_public_ip() {
    std::optional<std::string> line =
        shell_first_line("wget -q -T 3 -O - " + deployment().public_ip_echo_url, 32);
    // An empty answer counts as none, and the flag follows it.
    if (line && line->empty()) line.reset();
    public_address_known = line.has_value();
    return line;
}

bool sctrl_public_address_known() { return public_address_known; }

std::optional<std::string> sctrl_utc_time() {
    std::optional<std::string> line =
        shell_first_line("wget -q -T 3 -O - " + deployment().utc_time_url, 32);
    if (!line) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0, "Can't open UTC TIME link");
        return std::nullopt;
    }
    if (line->empty()) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0, "Can't read UTC TIME buffer");
        return std::nullopt;
    }
    return line;
}

bool sctrl_set_utc_time() {
    std::optional<std::string> time = sctrl_utc_time();
    if (!time) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0, "Can't read UTC TIME str");
        return false;
    }
    // The time text comes from the network: the shell sees it as one word.
    std::optional<std::string> output =
        env().read_output("date --set=" + shell_quote(*time) + " 2>&1");
    if (!output) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "Can't read UTC TIME buffer 3");
        return false;
    }
    // Only the first output line, cut to 63 characters, is judged and logged.
    std::string line = output->substr(0, output->find('\n')).substr(0, 63);
    if (line.empty()) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "Can't read UTC TIME buffer 2");
        return false;
    }
    // stderr is merged into the output by 2>&1, and a line naming "date:" is taken as date's own
    // error report.
    if (line.find("date:") != std::string::npos) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_CONTROLLER, __LINE__, 0, "Set Date Fail: %s",
                    line.c_str());
        return false;
    }
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "UTC TIME: %s", line.c_str());
    return true;
}

std::string sctrl_resolve(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    // Only the first result is used. The hints limit results to AF_INET, which the cast to
    // sockaddr_in relies on.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    freeaddrinfo(found);
    return text;
}

double sctrl_memory_mb() {
    std::optional<std::string> line =
        shell_first_line("cat /proc/meminfo | grep MemTotal: | awk '{print $2}'", 64);
    if (!line) return 0;
    // meminfo counts in kB, so 262144 becomes 256.0 MB.
    return atof(line->c_str()) / 1024;
}

bool sctrl_memory_figures(MemoryFigures& figures) {
    std::optional<std::string> output = env().read_output("free");
    if (!output) return false;
    for (const std::string& line : lines_of(*output)) {
        if (line.find("Mem:") == std::string::npos) continue;
        MemoryFigures read;
        // %*s skips the "Mem:" word, and the next three numbers are taken as total, used and free.
        // A Mem: line that does not parse ends the search with false.
        if (sscanf(line.c_str(), "%*s %d %d %d", &read.total_kb, &read.used_kb, &read.free_kb) != 3)
            return false;
        figures = read;
        return true;
    }
    return false;
}

bool sctrl_load(LoadAverages& load) {
    std::optional<std::string> line = shell_first_line("cat /proc/loadavg", 256);
    LoadAverages read;
    if (!line || sscanf(line->c_str(), "%f %f %f", &read.one, &read.five, &read.fifteen) != 3)
        return false;
    load = read;
    return true;
}

std::optional<uint32_t> sctrl_parse_ipv4(const std::string& text) {
    unsigned a, b, c, d;
    char rest[2];
    if (sscanf(text.c_str(), "%u.%u.%u.%u%1s", &a, &b, &c, &d, rest) != 4) return std::nullopt;
    if (a > 255 || b > 255 || c > 255 || d > 255) return std::nullopt;
    return a << 24 | b << 16 | c << 8 | d;
}

bool sctrl_same_subnet(const std::string& address, const std::string& network,
                       const std::string& prefix_text) {
    std::optional<uint32_t> a = sctrl_parse_ipv4(address), n = sctrl_parse_ipv4(network);
    if (!a || !n) return false;
    int prefix = std::clamp(atoi(prefix_text.c_str()), 0, 32);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for prefix 0, whose zero
    // mask matches every pair. Prefix 24 gives 0xFFFFFF00.
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return ((*a ^ *n) & mask) == 0;
}

void sctrl_sort_hosts(std::vector<std::string>& hosts) {
    auto key = [](const std::string& host) { return sctrl_parse_ipv4(host).value_or(UINT32_MAX); };
    std::stable_sort(hosts.begin(), hosts.end(),
                     [&](const std::string& x, const std::string& y) { return key(x) < key(y); });
}

std::vector<std::string> sctrl_sweep_hosts() {
    std::optional<WanNet> net = wan_net();
    if (!net) return {};
    // Built from parsed numbers: nothing read from a probe reaches the shell.
    std::string command =
        "fping -g -4 " + address_text(net->base) + "/" + std::to_string(net->prefix);
    std::optional<std::string> output = env().read_output(command);
    // fping that cannot run yields the one-entry list {"Unavailable"}, which callers can tell
    // apart from the empty list given when there is no WAN address.
    if (!output) return {"Unavailable"};
    std::vector<std::string> hosts;
    for (std::string line : lines_of(*output)) {
        // Lines are cut to 255 characters before the check.
        line.resize(std::min<size_t>(line.size(), 255));
        if (line.find("is alive") == std::string::npos) continue;
        hosts.push_back(line.substr(0, line.find(' ')));
    }
    sctrl_sort_hosts(hosts);
    return hosts;
}

std::vector<std::string> sctrl_arp_hosts(const std::string& arp_path) {
    std::optional<WanNet> net = wan_net();
    if (!net) return {};
    const std::string network = address_text(net->base), prefix = std::to_string(net->prefix);
    std::vector<std::string> hosts;
    std::vector<std::optional<ArpEntry>> entries;
    {
        std::lock_guard<std::mutex> lock(arp_mutex());
        // The lock is held only while reading the table; filtering runs on the copy.
        entries = read_arp_table(arp_path);
    }
    for (const std::optional<ArpEntry>& entry : entries) {
        // Entries the table reader could not parse and those whose MAC is all zeros are skipped.
        if (!entry || entry->mac == "00:00:00:00:00:00") continue;
        if (!sctrl_same_subnet(entry->address, network, prefix)) continue;
        hosts.push_back(entry->address);
    }
    sctrl_sort_hosts(hosts);
    return hosts;
}
