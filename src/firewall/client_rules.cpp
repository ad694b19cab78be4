#include "firewall/client_rules.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/daemon_state.h"
#include "core/runners.h"
#include "core/str_utils.h"
#include "sessions/session_table.h"

namespace {

bool on_lan(const std::string& address) { return address.find("10.200.") != std::string::npos; }

// The devices carrying a client's shaping: the LAN bridge, or every wireless
// interface's "-1" device for the guest networks.
std::vector<std::string> shaping_devices(const std::string& address) {
    const DaemonState& state = daemon_state();
    if (on_lan(address)) return {state.lan_bridge};
    std::vector<std::string> devices;
    for (const std::string& interface : state.wireless_interfaces) {
        devices.push_back(interface + "-1");
    }
    return devices;
}

struct Shaping {
    std::string address;
    std::string download_rate;
    std::string upload_rate;
    std::string download_mark;
    std::string upload_mark;
};

// Rates and marks come from RADIUS replies, the backup file and peers; they
// go into shell commands quoted.
void add_shaping(const Shaping& s) {
    int burst = client_police_burst(s.upload_rate);
    std::string down = shell_quote(s.download_rate), up = shell_quote(s.upload_rate);
    std::string down_mark = shell_quote(s.download_mark), up_mark = shell_quote(s.upload_mark);
    for (const std::string& device : shaping_devices(s.address)) {
        tc_cmd("class add dev %s parent 1:0 classid 1:%s htb rate %s ceil %s", device.c_str(),
               down_mark.c_str(), down.c_str(), down.c_str());
        tc_cmd("filter add dev %s parent 1:0 protocol ip  prio 1 u32 match ip dst %s flowid 1:%s",
               device.c_str(), s.address.c_str(), down_mark.c_str());
        tc_cmd(
            "filter add dev %s parent ffff:0 protocol ip prio 50 u32 match ip src %s police rate "
            "%s burst %dkbit drop flowid ffff:%s",
            device.c_str(), s.address.c_str(), up.c_str(), burst, up_mark.c_str());
    }
}

void delete_shaping(const Shaping& s) {
    int burst = client_police_burst(s.upload_rate);
    std::string down = shell_quote(s.download_rate), up = shell_quote(s.upload_rate);
    std::string down_mark = shell_quote(s.download_mark), up_mark = shell_quote(s.upload_mark);
    for (const std::string& device : shaping_devices(s.address)) {
        tc_cmd(
            "filter del dev %s parent ffff:0 protocol ip prio 50 u32 match ip src %s police rate "
            "%s burst %dkbit drop flowid ffff:%s",
            device.c_str(), s.address.c_str(), up.c_str(), burst, up_mark.c_str());
        tc_cmd("filter del dev %s parent 1:0 protocol ip  prio 1 u32 match ip dst %s flowid 1:%s",
               device.c_str(), s.address.c_str(), down_mark.c_str());
        tc_cmd("class del dev %s parent 1:0 classid 1:%s htb rate %s ceil %s", device.c_str(),
               down_mark.c_str(), down.c_str(), down.c_str());
    }
}

void accepts(const char* operation, const std::string& address) {
    const char* a = address.c_str();
    iptables_cmd("-t nat %s PRE_HSDEV -s %s -j ACCEPT", operation, a);
    iptables_cmd("-t nat %s POST_HSDEV -d %s -j ACCEPT", operation, a);
    iptables_cmd("%s FORW_HSDEV -s %s -j ACCEPT", operation, a);
    iptables_cmd("%s FORW_HSDEV -d %s -j ACCEPT", operation, a);
}

// The shaping of every active slot, as the table holds it now.
std::vector<Shaping> active_shaping() {
    std::vector<Shaping> all;
    for (const Session& s : session_active_copies()) {
        all.push_back(Shaping{s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                              s.download_mark_removal, s.upload_mark_removal});
    }
    return all;
}

ClientRulesObserver& observer() {
    static ClientRulesObserver instance;
    return instance;
}

}  // namespace

void set_client_rules_observer(ClientRulesObserver replacement) {
    observer() = std::move(replacement);
}

void client_rules_report(const ClientRulesCall& call) {
    if (observer()) observer()(call);
}

int client_police_burst(const std::string& upload_rate) {
    long long kbit = strtoll(upload_rate.c_str(), nullptr, 10);
    if (kbit < 0) kbit = 0;
    // Rates come from outside; a huge one must not overflow the conversion.
    double burst = static_cast<double>(kbit / 8) * 1.5;
    return burst >= INT_MAX ? INT_MAX : static_cast<int>(burst);
}

int client_rules_add(const std::string& address, const std::string& download_rate,
                     const std::string& upload_rate, const std::string& download_mark,
                     const std::string& upload_mark, int whitelisted) {
    client_rules_report(ClientRulesCall{"add", address, download_rate, upload_rate, download_mark,
                                        upload_mark, whitelisted});
    if (!ipv4_valid(address)) return -1;
    if (whitelisted == 1) {
        accepts("-I", address);
        return 0;
    }
    std::string up_mark = shell_quote(upload_mark), down_mark = shell_quote(download_mark);
    iptables_cmd("-t mangle -I PREROUTING  -s %s -j MARK --set-mark %s", address.c_str(),
                 up_mark.c_str());
    iptables_cmd("-t mangle -I POSTROUTING -d %s -j MARK --set-mark %s", address.c_str(),
                 down_mark.c_str());
    accepts("-I", address);
    add_shaping(Shaping{address, download_rate, upload_rate, download_mark, upload_mark});
    return 0;
}

int client_rules_remove(const std::string& address, const std::string& download_rate,
                        const std::string& upload_rate, const std::string& download_mark,
                        const std::string& upload_mark, int whitelisted) {
    client_rules_report(ClientRulesCall{"remove", address, download_rate, upload_rate,
                                        download_mark, upload_mark, whitelisted});
    if (!ipv4_valid(address)) return -1;
    if (whitelisted == 1) {
        accepts("-D", address);
        return 0;
    }
    std::vector<Shaping> active = active_shaping();
    for (const Shaping& s : active) delete_shaping(s);
    for (const Shaping& s : active) {
        if (s.address != address) add_shaping(s);
    }
    std::string up_mark = shell_quote(upload_mark), down_mark = shell_quote(download_mark);
    iptables_cmd("-t mangle -D PREROUTING -s %s -j MARK --set-mark %s", address.c_str(),
                 up_mark.c_str());
    iptables_cmd("-t mangle -D POSTROUTING -d %s -j MARK --set-mark %s", address.c_str(),
                 down_mark.c_str());
    accepts("-D", address);
    return 0;
}
