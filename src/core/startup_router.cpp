/*
 * Prepares the router for the hotspot through uci settings and shell commands: the radio's HT
 * mode, a dnsmasq server entry that names the access-point domain, a modem reset, finding the LAN
 * bridge and the wireless interfaces, and a LAN MAC for one router model. The functions are
 * independent of each other; the only daemon state they touch is the access-point domain and
 * nas_mac_id, which the MAC step rewrites.
 */
#include "core/startup_router.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/ap_domain_entry.h"
#include "core/daemon_state.h"
#include "core/deployment.h"
#include "core/env.h"
#include "core/network_constants.h"
#include "core/runners.h"
#include "core/shell_readers.h"
#include "core/str_utils.h"
#include "core/uci.h"
#include "core/wireless_names.h"

void startup_wireless_mode() {
    std::string htmode = uci_get("wireless.radio0.htmode").value_or("");
    // An unset htmode is treated like VHT80, and any other value is left as it stands.
    if (htmode != "VHT80" && !htmode.empty()) return;
    run_system("uci set wireless.radio0.htmode=HT40+");
    run_system("uci commit wireless");
    run_system("wifi");
}

void startup_dns_forwarding() {
    const std::optional<std::vector<std::string>> servers = uci_get_list(AP_DOMAIN_SERVER_KEY);
    // An unreadable list counts as empty, and the first entry that yields a domain wins with
    // nothing written.
    for (const std::string& entry : servers.value_or(std::vector<std::string>{})) {
        if (std::optional<std::string> domain = ap_domain_of_server_entry(entry)) {
            set_access_point_domain(*domain);
            return;
        }
    }
    // Added beside the operator's own servers, never in their place.
    const std::string domain = deployment().ap_host;
    if (!uci_list_replace(AP_DOMAIN_SERVER_KEY, ap_domain_server_entry(domain),
                          [](const std::string& entry) {
                              return ap_domain_of_server_entry(entry).has_value();
                          })) {
        // When uci_list_replace reports false, the step ends without a commit, without a dnsmasq
        // restart and without setting the access-point domain.
        return;
    }
    uci_commit("dhcp");
    run_command("/etc/init.d/dnsmasq restart");
    // The wait goes through env(), so a test run does not really sleep for 15 seconds.
    env().sleep_ms(15000);
    set_access_point_domain(domain);
}

void startup_reset_modem() {
    run_command("usbmode -s -v > /dev/null");
    // Most routers run no uqmi: "no process found" is no failure.
    run_command("killall uqmi 2>/dev/null");
}

std::string startup_lan_bridge() {
    // Lines that start with a tab are further ports of a bridge, and NR>1 drops brctl's header
    // line, so the first line left is the first bridge's name.
    std::string bridge =
        shell_first_line("brctl show |  grep -v '^\\t' | awk '{print $1}' | awk '{if(NR>1)print}'",
                         32)
            .value_or("");
    return bridge.empty() ? "br-lan" : bridge;
}

std::vector<std::string> startup_wireless_interfaces() {
    std::optional<std::string> output =
        env().read_output("iwinfo | grep -v '^ ' | awk '{print $1}' |  grep -v '^$'");
    if (!output) return {"wlan0"};
    return main_access_points(*output);
}

void startup_lan_mac_for_model(const std::string& model) {
    // The model text is accepted with or without the trailing newline it has when read from a
    // file.
    if (model != "TP-LINK TL-WR940N v6" && model != "TP-LINK TL-WR940N v6\n") return;
    if (!uci_get("network.lan.macaddr").value_or("").empty()) return;
    DaemonState& state = daemon_state();
    srand(static_cast<unsigned>(env().now() + getpid()));
    // Keeps the first nine characters and appends three random octets, so a dashed ID
    // "AA-BB-CC-DD-EE-FF" becomes, for example, "AA-BB-CC-1F-3A-C0".
    std::string dashed = state.nas_mac_id.substr(0, 9);
    for (int i = 0; i < 3; ++i) {
        char octet[3];
        snprintf(octet, sizeof octet, "%02X", rand() % 256);
        dashed += std::string(i ? "-" : "") + octet;
    }
    std::string colons = dashed;
    replace_char(colons, '-', ':');
    // State, commit and network reload follow only when uci_set_if_changed reports true.
    if (!uci_set_if_changed("network.lan.macaddr", "network.lan.macaddr=" + colons, colons)) return;
    state.nas_mac_id = dashed;
    uci_commit("network");
    run_system("/etc/init.d/network reload  > /dev/null 2>&1");
}
