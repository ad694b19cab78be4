/*
 * Gathers a CaptivePlan from the daemon state, the current settings, the LAN's DHCP option and the
 * two whitelist files, and keeps at most one remembered plan under its own mutex. DoNAT remembers
 * each plan it installs, with later plans merged into the first. UndoNAT takes it out, leaving
 * none. The replace functions overwrite the remembered plan's walled-garden or device lists and
 * hand back the plan as it was. lan_side_devices lists the bridge, then each wireless interface's
 * guest device.
 */
#include "firewall/captive_plan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/daemon_state.h"
#include "core/network_constants.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "core/uci.h"
#include "core/wireless_names.h"
#include "firewall/mac_address.h"
#include "firewall/whitelist_files.h"
#include "firewall/whitelist_host.h"

namespace {

std::vector<std::string> dns_servers() {
    std::optional<std::string> option = uci_get("dhcp.lan.dhcp_option");
    // A missing key and an empty option are told apart: an empty one means the LAN gateway.
    // Whatever the text, only the comma-separated pieces that are valid dotted quads survive the
    // filter below.
    std::string text = !option           ? VALUE_UNAVAILABLE
                       : option->empty() ? LAN_GATEWAY_ADDRESS
                                         : *option;
    std::vector<std::string> servers;
    for (const std::string& piece : split(text, ",")) {
        if (ipv4_valid(piece)) servers.push_back(piece);
    }
    return servers;
}

bool same_address(const std::string& a, const std::string& b) {
    in_addr first{}, second{};
    // Both must parse as IPv4, so a host name never matches and a named login host always gets the
    // RADIUS servers added.
    return inet_pton(AF_INET, a.c_str(), &first) == 1 &&
           inet_pton(AF_INET, b.c_str(), &second) == 1 && first.s_addr == second.s_addr;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The login page's host and, unless that is the primary RADIUS server
// itself, the RADIUS servers.
std::vector<std::string> garden_base(const std::string& login_page_host, const Settings& settings) {
    std::vector<std::string> base = whitelist_host_addresses(login_page_host);
    // The early return leaves out the secondary RADIUS server as well.
    if (same_address(login_page_host, settings.rad_server)) return base;
    append(base, whitelist_host_addresses(settings.rad_server));
    // The secondary is added only as a dotted quad; the primary is passed as it stands, name or
    // address.
    if (ipv4_valid(settings.rad_server2))
        append(base, whitelist_host_addresses(settings.rad_server2));
    return base;
}

void add_whitelists(CaptivePlan& plan, const std::string& walled_garden_path,
                    const std::string& device_whitelist_path) {
    for (const std::string& entry :
         whitelist_file_entries(device_whitelist_path).value_or(std::vector<std::string>())) {
        // An entry that is neither an address nor a MAC is ignored; MACs go through
        // device_whitelist_mac before being kept.
        if (ipv4_valid(entry)) plan.device_addresses.push_back(entry);
        if (mac_valid(entry)) plan.device_macs.push_back(device_whitelist_mac(entry));
    }
    for (const std::string& entry :
         whitelist_file_entries(walled_garden_path).value_or(std::vector<std::string>())) {
        // The walled garden contributes only its dotted-quad entries.
        if (ipv4_valid(entry)) plan.garden_addresses.push_back(entry);
    }
}

// Appends the entries of `from` that `to` does not hold yet.
void merge(std::vector<std::string>& to, const std::vector<std::string>& from) {
    for (const std::string& entry : from) {
        // Since `to` grows as it goes, repeats within `from` are also kept only once, in
        // first-seen order.
        if (std::find(to.begin(), to.end(), entry) == to.end()) to.push_back(entry);
    }
}

std::mutex remembered_mutex;
// Set by captive_plan_remember and emptied only by captive_plan_take_remembered; always accessed
// under remembered_mutex.
std::optional<CaptivePlan> remembered;

}  // namespace

std::vector<std::string> lan_side_devices(const std::string& lan_bridge,
                                          const std::vector<std::string>& wireless_interfaces) {
    // The bridge comes first, then one guest device per wireless interface, in their order.
    std::vector<std::string> devices{lan_bridge};
    for (const std::string& interface : wireless_interfaces)
        devices.push_back(guest_device(interface));
    return devices;
}

std::vector<std::string> lan_side_devices(const CaptivePlan& plan) {
    return lan_side_devices(plan.lan_bridge, plan.wireless_interfaces);
}

CaptivePlan captive_plan(const std::string& walled_garden_path,
                         const std::string& device_whitelist_path) {
    const DaemonState& state = daemon_state();
    std::shared_ptr<const Settings> settings = current_settings();
    // Without current settings, a default Settings stands in.
    if (!settings) settings = std::make_shared<Settings>();
    CaptivePlan plan;
    plan.wan_interface = wan_interface_name();
    plan.lan_bridge = state.lan_bridge;
    plan.wireless_interfaces = state.wireless_interfaces;
    plan.large_memory = state.total_memory_mib > 50;
    plan.lan_class = lan_class_of(state.total_memory_mib);
    plan.enabled_https_redir = settings->enabled_https_redir;
    plan.dns_web_filtering = settings->dns_web_filtering;
    // The admin API writes these settings; quoting keeps a value from running
    // as a command while a plain address stays as it is.
    plan.radius_servers.push_back(shell_quote(settings->rad_server));
    // rad_server2 goes in unquoted, and only when it is a dotted quad.
    if (ipv4_valid(settings->rad_server2)) plan.radius_servers.push_back(settings->rad_server2);
    plan.dns_servers = dns_servers();
    // The base gets the unquoted rad_server, since it is resolved and compared as an address.
    plan.garden_base = garden_base(state.login_page_host, *settings);
    add_whitelists(plan, walled_garden_path, device_whitelist_path);
    return plan;
}

void captive_plan_remember(const CaptivePlan& plan) {
    std::lock_guard<std::mutex> lock(remembered_mutex);
    // The first plan is kept whole. Later calls merge only the four address and MAC lists, so
    // interfaces, servers and flags stay those of the first DoNAT.
    if (!remembered) {
        remembered = plan;
        return;
    }
    merge(remembered->garden_base, plan.garden_base);
    merge(remembered->device_addresses, plan.device_addresses);
    merge(remembered->device_macs, plan.device_macs);
    merge(remembered->garden_addresses, plan.garden_addresses);
}

std::optional<CaptivePlan> captive_plan_take_remembered() {
    std::lock_guard<std::mutex> lock(remembered_mutex);
    std::optional<CaptivePlan> plan;
    // The swap leaves nothing remembered, so a second take returns none until the next remember.
    plan.swap(remembered);
    return plan;
}

std::optional<CaptivePlan> captive_plan_remembered() {
    std::lock_guard<std::mutex> lock(remembered_mutex);
    return remembered;
}

std::optional<CaptivePlan> captive_plan_replace_garden(const std::vector<std::string>& addresses) {
    std::lock_guard<std::mutex> lock(remembered_mutex);
    std::optional<CaptivePlan> before = remembered;
    // The copy taken above is the plan as it was; without a remembered plan, none is returned and
    // nothing changes.
    if (remembered) remembered->garden_addresses = addresses;
    return before;
}

std::optional<CaptivePlan> captive_plan_replace_devices(const std::vector<std::string>& addresses,
                                                        const std::vector<std::string>& macs) {
    std::lock_guard<std::mutex> lock(remembered_mutex);
    std::optional<CaptivePlan> before = remembered;
    if (remembered) {
        // Both lists are replaced whole, not merged.
        remembered->device_addresses = addresses;
        remembered->device_macs = macs;
    }
    return before;
}
