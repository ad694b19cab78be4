// What the device events and the settings handler need of the controller's
// links and AP list, as replaceable operations. The controller installs the
// real ones when it starts; until then this access point is alone: it is not
// master, knows no address of its own and sends nothing. Tests install
// their own. Installed by value and kept under a lock; every use takes a
// copy (the daemon's one way of wiring hooks, see tolvarinmesh.cpp).
#pragma once

#include <functional>
#include <string>

struct SctrlGroupHooks {
    std::function<bool()> is_master = [] { return false; };
    // The WAN IP of this access point, as the group knows it; empty when none.
    std::function<std::string()> own_wan_ip = [] { return std::string(); };
    // This access point's MAC, six upper-case hex pairs joined by "-".
    std::function<std::string()> own_mac = [] { return std::string(); };
    // Sends a record (its text without the zero byte) to the rest of the
    // group: the master to every slave, a slave to its master. False when no
    // link took it; nothing is queued.
    std::function<bool(const std::string&)> send_to_group = [](const std::string&) {
        return false;
    };
    // The master passes a record on unchanged to the access point with this
    // MAC; false when it knows no such access point.
    std::function<bool(const std::string& ap_mac, const std::string& record)> forward_to_ap =
        [](const std::string&, const std::string&) { return false; };
    // Reporting to the central controller pauses while settings are applied.
    std::function<void(bool)> set_reporting = [](bool) {};
};

void install_sctrl_group_hooks(SctrlGroupHooks hooks);
SctrlGroupHooks sctrl_group_hooks();
