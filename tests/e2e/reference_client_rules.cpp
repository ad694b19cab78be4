/*
 * Issues the client command sequences declared in reference_client_rules.h, one tc_cmd or
 * iptables_cmd call per rule. Adding a client inserts two mangle MARK rules (upload by source and
 * MAC, download by destination), accepts in PRE_HSDEV, POST_HSDEV and FORW_HSDEV, and on each of
 * its devices an HTB class with a download filter and an upload police filter. Removing a client
 * reads the session table: every active client's shaping is deleted, all but the removed address's
 * are added back, and then the marks and accepts go. Throttle and release swap one client's
 * shaping on the LAN bridge between its own rates and THROTTLE_RATE. A whitelisted address gets
 * only the accepts, with no MAC match.
 */
#include "reference_client_rules.h"

#include <vector>

#include "core/daemon_state.h"
#include "core/runners.h"
#include "core/str_utils.h"
#include "firewall/client_rules.h"
#include "firewall/client_shaping.h"
#include "firewall/client_throttle.h"
#include "sessions/session_table.h"

namespace {

// Everything one client's tc commands need. The marks also serve as the HTB class id and the
// police flow id, so the add and del commands of a client must be built from the same values.
struct Shaping {
    std::string address;
    std::string download_rate;
    std::string upload_rate;
    std::string download_mark;
    std::string upload_mark;
};

// A "10.200." address is shaped on the LAN bridge, any other on the "-1" device of each wireless
// interface (wlan0 gives wlan0-1). The test is a substring search, so the text can match anywhere
// in the address.
std::vector<std::string> devices_of(const std::string& address) {
    const DaemonState& state = daemon_state();
    if (address.find("10.200.") != std::string::npos) return {state.lan_bridge};
    std::vector<std::string> devices;
    for (const std::string& interface : state.wireless_interfaces)
        devices.push_back(interface + "-1");
    return devices;
}

// "add" issues the class, the download filter and the upload police filter in that order; any
// other verb deletes them in the reverse order, so the filters that point at the class go before
// it. The deletions repeat every argument of the addition, so the rates must be the ones that were
// added. The burst comes from client_police_burst of the upload rate.
void shaping(const char* verb, const std::string& device, const Shaping& s) {
    const int burst = client_police_burst(s.upload_rate);
    const std::string down = shell_quote(s.download_rate), up = shell_quote(s.upload_rate);
    const std::string dm = shell_quote(s.download_mark), um = shell_quote(s.upload_mark);
    const char* d = device.c_str();
    const char* a = s.address.c_str();
    if (std::string(verb) == "add") {
        tc_cmd("class add dev %s parent 1:0 classid 1:%s htb rate %s ceil %s", d, dm.c_str(),
               down.c_str(), down.c_str());
        tc_cmd("filter add dev %s parent 1:0 protocol ip  prio 1 u32 match ip dst %s flowid 1:%s",
               d, a, dm.c_str());
        tc_cmd(
            "filter add dev %s parent ffff:0 protocol ip prio 50 u32 match ip src %s police "
            "rate %s burst %dkbit drop flowid ffff:%s",
            d, a, up.c_str(), burst, um.c_str());
    } else {
        tc_cmd(
            "filter del dev %s parent ffff:0 protocol ip prio 50 u32 match ip src %s police "
            "rate %s burst %dkbit drop flowid ffff:%s",
            d, a, up.c_str(), burst, um.c_str());
        tc_cmd("filter del dev %s parent 1:0 protocol ip  prio 1 u32 match ip dst %s flowid 1:%s",
               d, a, dm.c_str());
        tc_cmd("class del dev %s parent 1:0 classid 1:%s htb rate %s ceil %s", d, dm.c_str(),
               down.c_str(), down.c_str());
    }
}

// The source of a logged-in client matches its MAC too ("" for none: a
// whitelisted address).
std::string source(const std::string& address, const std::string& mac) {
    return mac.empty() ? address : address + " -m mac --mac-source " + mac;
}

// `op` is "-I" or "-D". Only the two source rules carry the MAC match; the destination rules match
// the address alone.
void accepts(const char* op, const std::string& address, const std::string& mac) {
    const char* a = address.c_str();
    iptables_cmd("-t nat %s PRE_HSDEV -s %s -j ACCEPT", op, source(address, mac).c_str());
    iptables_cmd("-t nat %s POST_HSDEV -d %s -j ACCEPT", op, a);
    iptables_cmd("%s FORW_HSDEV -s %s -j ACCEPT", op, source(address, mac).c_str());
    iptables_cmd("%s FORW_HSDEV -d %s -j ACCEPT", op, a);
}

// A session without a rate gets "" in its place.
Shaping of(const Session& s) {
    return Shaping{s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                   s.download_mark, s.upload_mark};
}

}  // namespace

void reference_rules_add(const std::string& address, const std::string& mac,
                         const std::string& download_rate, const std::string& upload_rate,
                         const std::string& download_mark, const std::string& upload_mark,
                         int whitelisted) {
    // An address that is not valid IPv4 issues nothing and leaves the firewall unchanged.
    if (!ipv4_valid(address)) return;
    if (whitelisted == 1) {
        accepts("-I", address, "");
        return;
    }
    const std::string um = shell_quote(upload_mark), dm = shell_quote(download_mark);
    iptables_cmd("-t mangle -I PREROUTING  -s %s -j MARK --set-mark %s",
                 source(address, mac).c_str(), um.c_str());
    iptables_cmd("-t mangle -I POSTROUTING -d %s -j MARK --set-mark %s", address.c_str(),
                 dm.c_str());
    accepts("-I", address, mac);
    const Shaping s{address, download_rate, upload_rate, download_mark, upload_mark};
    for (const std::string& device : devices_of(address)) shaping("add", device, s);
}

void reference_rules_remove(const std::string& address, const std::string& mac,
                            const std::string& download_mark, const std::string& upload_mark,
                            int whitelisted) {
    if (!ipv4_valid(address)) return;
    if (whitelisted == 1) {
        accepts("-D", address, "");
        return;
    }
    // The copies are taken once, so both loops see the same clients. A removed client that is
    // still in the table has its shaping deleted in the first loop and skipped in the second.
    const std::vector<Session> active = session_active_copies();
    for (const Session& s : active) {
        for (const std::string& device : devices_of(s.address)) shaping("del", device, of(s));
    }
    for (const Session& s : active) {
        if (s.address == address) continue;
        for (const std::string& device : devices_of(s.address)) shaping("add", device, of(s));
    }
    // The marks and accepts go only after every client's shaping has been rebuilt.
    const std::string um = shell_quote(upload_mark), dm = shell_quote(download_mark);
    iptables_cmd("-t mangle -D PREROUTING -s %s -j MARK --set-mark %s",
                 source(address, mac).c_str(), um.c_str());
    iptables_cmd("-t mangle -D POSTROUTING -d %s -j MARK --set-mark %s", address.c_str(),
                 dm.c_str());
    accepts("-D", address, mac);
}

// Only the LAN bridge is touched, whatever devices_of would give for the address. The client's own
// rates are deleted first, then both directions are added at THROTTLE_RATE.
void reference_throttle(const Session& session) {
    Shaping own = of(session);
    const std::string bridge = daemon_state().lan_bridge;
    shaping("del", bridge, own);
    own.download_rate = own.upload_rate = THROTTLE_RATE;
    shaping("add", bridge, own);
}

// The deletion carries THROTTLE_RATE, the rates the throttle added. The session's own rates come
// back from the session itself.
void reference_release(const Session& session) {
    Shaping throttled = of(session);
    throttled.download_rate = throttled.upload_rate = THROTTLE_RATE;
    const std::string bridge = daemon_state().lan_bridge;
    shaping("del", bridge, throttled);
    shaping("add", bridge, of(session));
}
