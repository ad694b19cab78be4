#include "firewall/client_shaping.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "core/daemon_state.h"
#include "firewall/rule_listings.h"
#include "firewall/tool_batches.h"

namespace {

bool on_lan(const std::string& address) { return address.find("10.200.") != std::string::npos; }

bool safe(std::initializer_list<const std::string*> values) {
    for (const std::string* value : values) {
        if (!batch_value(*value)) return false;
    }
    return true;
}

std::string class_line(const char* verb, const std::string& device, const std::string& mark,
                       const std::string& rate) {
    if (!safe({&device, &mark, &rate})) return "";
    return std::string("class ") + verb + " dev " + device + " parent 1:0 classid 1:" + mark +
           " htb rate " + rate + " ceil " + rate + "\n";
}

std::string destination_filter_line(const std::string& device, const std::string& address,
                                    const std::string& mark) {
    if (!safe({&device, &mark})) return "";
    return "filter add dev " + device + " parent 1:0 protocol ip  prio 1 u32 match ip dst " +
           address + " flowid 1:" + mark + "\n";
}

std::string police_filter_line(const std::string& device, const std::string& address,
                               const std::string& rate, const std::string& mark) {
    if (!safe({&device, &rate, &mark})) return "";
    return "filter add dev " + device + " parent ffff:0 protocol ip prio 50 u32 match ip src " +
           address + " police rate " + rate + " burst " +
           std::to_string(client_police_burst(rate)) + "kbit drop flowid ffff:" + mark + "\n";
}

// Where the client's filters sit: destination match at offset 16 under the
// HTB root, source match at offset 12 under the ingress qdisc. Their
// priorities differ, which tells them apart in one listing of both parents.
struct FilterPlace {
    const char* parent;
    const char* prio;
    int offset;
};
constexpr FilterPlace DESTINATION{"1:", "1", 16};
constexpr FilterPlace POLICE{"ffff:", "50", 12};

std::string filter_listing_lines(const std::string& device, const FilterPlace& place) {
    return "filter show dev " + device + " parent " + place.parent + "\n";
}

bool matches_client(const TcFilter& filter, const FilterPlace& place, const std::string& match) {
    if (filter.pref != place.prio) return false;
    for (const auto& [value, offset] : filter.matches) {
        if (value == match && offset == place.offset) return true;
    }
    return false;
}

// Deletes each of the client's filters at the place by its handle; when
// they are all the priority holds, the priority goes as a whole, as it
// would after its last filter was deleted by the priority.
std::string filter_deletions(const std::string& device, const std::vector<TcFilter>& filters,
                             const FilterPlace& place, const std::string& address) {
    const std::string match = tc_address_match(address);
    std::vector<std::string> ours;
    bool others = false;
    for (const TcFilter& filter : filters) {
        if (matches_client(filter, place, match)) {
            ours.push_back(filter.handle);
        } else if (filter.pref == place.prio) {
            others = true;
        }
    }
    const std::string head = "filter del dev " + device + " parent " + place.parent +
                             " protocol ip prio " + place.prio;
    if (ours.empty()) return "";
    if (!others) return head + "\n";
    std::string lines;
    for (const std::string& handle : ours) {
        if (batch_value(handle)) lines += head + " handle " + handle + " u32\n";
    }
    return lines;
}

std::vector<TcFilter> listed_filters(const std::string& device,
                                     std::initializer_list<FilterPlace> places) {
    std::string batch;
    for (const FilterPlace& place : places) batch += filter_listing_lines(device, place);
    return tc_filters(tc_listing(batch));
}

}  // namespace

int client_police_burst(const std::string& upload_rate) {
    long long kbit = strtoll(upload_rate.c_str(), nullptr, 10);
    if (kbit < 0) kbit = 0;
    // Rates come from outside; a huge one must not overflow the conversion.
    double burst = static_cast<double>(kbit / 8) * 1.5;
    return burst >= INT_MAX ? INT_MAX : static_cast<int>(burst);
}

std::vector<std::string> shaping_devices(const std::string& address) {
    const DaemonState& state = daemon_state();
    if (on_lan(address)) return {state.lan_bridge};
    std::vector<std::string> devices;
    for (const std::string& interface : state.wireless_interfaces) {
        devices.push_back(interface + "-1");
    }
    return devices;
}

void shaping_add(const ClientShaping& s) {
    std::string batch;
    for (const std::string& device : shaping_devices(s.address)) {
        batch += class_line("add", device, s.download_mark, s.download_rate);
        batch += destination_filter_line(device, s.address, s.download_mark);
        batch += police_filter_line(device, s.address, s.upload_rate, s.upload_mark);
    }
    tc_batch(batch);
}

void shaping_remove(const ClientShaping& s) {
    std::string batch;
    for (const std::string& device : shaping_devices(s.address)) {
        if (!batch_value(device)) continue;
        const std::vector<TcFilter> filters = listed_filters(device, {POLICE, DESTINATION});
        batch += filter_deletions(device, filters, POLICE, s.address);
        batch += filter_deletions(device, filters, DESTINATION, s.address);
        if (batch_value(s.download_mark)) {
            batch += "class del dev " + device + " parent 1:0 classid 1:" + s.download_mark + "\n";
        }
    }
    tc_batch(batch);
}

void shaping_change_rates(const ClientShaping& s, const std::string& download_rate,
                          const std::string& upload_rate) {
    std::string batch;
    for (const std::string& device : shaping_devices(s.address)) {
        if (!batch_value(device)) continue;
        const std::vector<TcFilter> filters = listed_filters(device, {POLICE});
        batch += class_line("replace", device, s.download_mark, download_rate);
        batch += filter_deletions(device, filters, POLICE, s.address);
        batch += police_filter_line(device, s.address, upload_rate, s.upload_mark);
    }
    tc_batch(batch);
}
