/*
 * Builds one tc batch per change to a client's shaping and runs it with tc_batch. For each shaping
 * device of the client's address, the batch holds an HTB class under 1:0 named by the download
 * mark, and an ingress police filter for the upload. The police filter sits in the u32 hash table
 * of the address's /24, which shaping_police_tables (run from DoNAT) must have made before any
 * client is added. A line whose rate or address does not parse, or whose device or mark fails
 * batch_value, becomes empty text, so the batch still carries the other lines.
 */
#include "firewall/client_shaping.h"

#include <arpa/inet.h>

#include <cstdio>
#include <optional>

#include "core/daemon_state.h"
#include "core/network_constants.h"
#include "core/rate_text.h"
#include "core/wireless_names.h"
#include "firewall/tool_batches.h"

namespace {

// Matches LAN_PREFIX anywhere in the text, not only at its start.
bool on_lan(const std::string& address) { return address.find(LAN_PREFIX) != std::string::npos; }

// True only when every value passes batch_value; an empty list gives true.
bool safe(std::initializer_list<const std::string*> values) {
    for (const std::string* value : values) {
        if (!batch_value(*value)) return false;
    }
    return true;
}

// Every police filter sits at this priority of the ingress qdisc.
const char* const POLICE_PARENT = "parent ffff: protocol ip prio 50";
// Table of a /24's last octets: 0x100 + its third octet.
constexpr unsigned OCTET_TABLES = 0x100;

// Lower-case hex with no "0x": 0x103 gives "103", 17 gives "11".
std::string hex(unsigned value) {
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

// Where the address's police filter goes: "handle T:B:800 u32 ht T:B:".
std::string police_place(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return "";
    const uint32_t a = ntohl(parsed.s_addr);
    const std::string bucket = hex(OCTET_TABLES + (a >> 8 & 0xff)) + ":" + hex(a & 0xff) + ":";
    return "handle " + bucket + "800 u32 ht " + bucket;
}

// The rate as tc is given it, whatever unit it came in; "" for a text that
// is no rate, which leaves its line out.
std::string tc_rate(const std::string& rate) {
    const std::optional<uint64_t> kbit = rate_kbit(rate);
    return kbit ? kbit_text(*kbit) : "";
}

std::string class_line(const char* verb, const std::string& device, const std::string& mark,
                       const std::string& rate) {
    // Rate and ceil are the same value, so the class is held to exactly this rate.
    const std::string kbit = tc_rate(rate);
    if (kbit.empty() || !safe({&device, &mark})) return "";
    return std::string("class ") + verb + " dev " + device + " parent 1:0 classid 1:" + mark +
           " htb rate " + kbit + " ceil " + kbit + "\n";
}

std::string police_line(const char* verb, const std::string& device, const std::string& address,
                        const std::string& rate, const std::string& mark) {
    // The burst comes from the rate text as given, and packets above the rate are dropped rather
    // than queued.
    const std::string place = police_place(address);
    const std::string kbit = tc_rate(rate);
    if (place.empty() || kbit.empty() || !safe({&device, &mark})) return "";
    return std::string("filter ") + verb + " dev " + device + " " + POLICE_PARENT + " " + place +
           " match ip src " + address + " police rate " + kbit + " burst " +
           std::to_string(client_police_burst(rate)) + "kbit drop flowid ffff:" + mark + "\n";
}

// Keeps only the handle part, e.g. "handle 103:11:800 u32". The device is not checked here;
// shaping_remove checks it first. No rate is needed, so a client can be removed whatever its rates
// were.
std::string police_deletion(const std::string& device, const std::string& address) {
    const std::string place = police_place(address);
    if (place.empty()) return "";
    return "filter del dev " + device + " " + POLICE_PARENT + " " +
           place.substr(0, place.find(" ht ")) + "\n";
}

// The tables of one device: its clients' source network (a /16) hashed on
// the third octet into table 1:, whose buckets link to the tables of the
// given third octets, hashed on the last octet.
std::string police_tables(const std::string& device, const std::string& network,
                          const std::vector<unsigned>& third_octets) {
    // Tables 1: and 0x100+octet are created before any filter links to them. The last line puts a
    // filter in the root table 800:: that matches the device's /16 and hashes the source's third
    // octet (mask 0x0000ff00 at offset 12, the source address) into table 1:.
    const std::string head = "filter add dev " + device + " " + POLICE_PARENT + " ";
    std::string lines = head + "handle 1: u32 divisor 256\n";
    for (unsigned octet : third_octets) {
        lines += head + "handle " + hex(OCTET_TABLES + octet) + ": u32 divisor 256\n";
    }
    for (unsigned octet : third_octets) {
        // Each bucket of table 1: hashes the source's last octet (mask 0x000000ff at offset 12)
        // into that octet's own table.
        lines += head + "handle 1:" + hex(octet) + ":800 u32 ht 1:" + hex(octet) +
                 ": match u32 0 0 hashkey mask 0x000000ff at 12 link " + hex(OCTET_TABLES + octet) +
                 ":\n";
    }
    return lines + head + "handle 800::800 u32 ht 800:: match ip src " + network +
           " hashkey mask 0x0000ff00 at 12 link 1:\n";
}

// The number of LAN /24s that get tables: small 1, middle 4, and large or any other value 64.
unsigned lan_third_octets(LanClass lan_class) {
    switch (lan_class) {
        case LanClass::small:
            return 1;
        case LanClass::middle:
            return 4;
        case LanClass::large:
            break;
    }
    return 64;
}

}  // namespace

// Divides before multiplying, so truncation comes first: "1000kbit" gives 1000 / 8 = 125, then 125
// * 3 / 2 = 187.
int client_police_burst(const std::string& upload_rate) {
    // At most RATE_KBIT_MAX / 8 * 1.5: well within an int.
    return static_cast<int>(rate_kbit(upload_rate).value_or(0) / 8 * 3 / 2);
}

// Reads the running daemon state, not a plan. With no wireless interfaces, a guest address gets no
// devices and its batches are empty.
std::vector<std::string> shaping_devices(const std::string& address) {
    const DaemonState& state = daemon_state();
    if (on_lan(address)) return {state.lan_bridge};
    std::vector<std::string> devices;
    for (const std::string& interface : state.wireless_interfaces) {
        devices.push_back(guest_device(interface));
    }
    return devices;
}

// Uses the plan's bridge and interfaces. With a middle LAN the LAN's third octets are 0 to 3; the
// guests' run from FIRST_GUEST_OCTET through GUEST_NETWORKS octets. A device that fails
// batch_value gets no tables. Every device's tables go in one tc batch.
void shaping_police_tables(const CaptivePlan& plan) {
    std::string batch;
    std::vector<unsigned> lan;
    for (unsigned octet = 0; octet < lan_third_octets(plan.lan_class); ++octet)
        lan.push_back(octet);
    const std::string lan_network = std::string(LAN_NETWORK) + "/16";
    if (batch_value(plan.lan_bridge)) batch += police_tables(plan.lan_bridge, lan_network, lan);
    const std::string guest_network = std::string(GUEST_PREFIX) + "0.0/16";
    std::vector<unsigned> guests;
    for (int i = 0; i < GUEST_NETWORKS; ++i) guests.push_back(FIRST_GUEST_OCTET + i);
    for (const std::string& interface : plan.wireless_interfaces) {
        const std::string device = guest_device(interface);
        if (batch_value(device)) batch += police_tables(device, guest_network, guests);
    }
    tc_batch(batch);
}

void shaping_add(const ClientShaping& s) {
    std::string batch;
    for (const std::string& device : shaping_devices(s.address)) {
        batch += class_line("add", device, s.download_mark, s.download_rate);
        batch += police_line("add", device, s.address, s.upload_rate, s.upload_mark);
    }
    tc_batch(batch);
}

// The police filter is deleted before the class on each device. The class line is added only when
// the mark passes batch_value.
void shaping_remove(const ClientShaping& s) {
    std::string batch;
    for (const std::string& device : shaping_devices(s.address)) {
        if (!batch_value(device)) continue;
        batch += police_deletion(device, s.address);
        if (batch_value(s.download_mark)) {
            batch += "class del dev " + device + " parent 1:0 classid 1:" + s.download_mark + "\n";
        }
    }
    tc_batch(batch);
}

// The rates in s are ignored; the given ones replace them through "replace", which keeps the same
// class id and filter handle.
void shaping_change_rates(const ClientShaping& s, const std::string& download_rate,
                          const std::string& upload_rate) {
    std::string batch;
    for (const std::string& device : shaping_devices(s.address)) {
        batch += class_line("replace", device, s.download_mark, download_rate);
        batch += police_line("replace", device, s.address, upload_rate, s.upload_mark);
    }
    tc_batch(batch);
}
