#include "portal/captive.h"

#include <mutex>

#include "core/arp_table.h"
#include "core/daemon_state.h"
#include "core/log.h"
#include "core/network_constants.h"
#include "core/settings.h"
#include "core/str_utils.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist.h"
#include "firewall/firewall_mutex.h"
#include "portal/portal_pages.h"

namespace {

// Accepts of a whitelisted device carry no rates or marks.
constexpr const char* NONE = "empty";

// The device's accepts at the address, bound to its MAC.
void accept_device(const std::string& address, const std::string& mac) {
    client_rules_add(address, mac, NONE, NONE, NONE, NONE, 1);
}
void refuse_device(const std::string& address, const std::string& mac) {
    client_rules_remove(address, NONE, NONE, NONE, NONE, 1, mac);
}

// An address is one device's: another whitelisted device recorded there
// (it left without a lease event) loses its accepts, and is accepted again
// at its next request wherever it is then. The caller holds both mutexes.
void take_address_from_others(const std::string& ip, const std::string& mac) {
    for (DeviceWhitelistEntry* other : device_whitelist_at(ip)) {
        if (other->mac == mac) continue;
        refuse_device(ip, other->mac);
        other->address.clear();
        log_progress("WHITELISTED DEVICE WITH MAC '%s' LOST IP '%s' TO '%s'", other->mac.c_str(),
                     ip.c_str(), mac.c_str());
    }
}

// True when the MAC is a whitelisted device, whose accepts now follow the
// client's address.
bool accept_whitelisted_device(const std::string& arp_mac, const std::string& ip) {
    std::string mac = arp_mac;
    to_lower(mac);
    std::lock_guard<std::mutex> whitelist_lock(device_whitelist_mutex());
    DeviceWhitelistEntry* entry = device_whitelist_find(mac);
    if (entry == nullptr) return false;
    if (entry->address == ip) return true;
    {
        std::lock_guard<std::mutex> firewall_lock(firewall_mutex());
        take_address_from_others(ip, mac);
        if (!entry->address.empty()) refuse_device(entry->address, mac);
        accept_device(ip, mac);
    }
    if (entry->address.empty()) {
        log_progress("WHITELISTED DEVICE WITH MAC '%s' AND IP '%s' IS ACCEPTED", arp_mac.c_str(),
                     ip.c_str());
    } else {
        log_progress("WHITELISTED DEVICE WITH MAC '%s' CHANGED IP TO '%s' AND ACCEPTED",
                     arp_mac.c_str(), ip.c_str());
    }
    entry->address = ip;
    return true;
}

}  // namespace

RedirectValues portal_redirect_values(const PortalRequest& request, const std::string& mac,
                                      const std::string& error, const std::string& link_orig) {
    const DaemonState& state = daemon_state();
    std::shared_ptr<const Settings> settings = current_settings();
    const bool ip_based_auth = settings && settings->ip_based_auth == 1;
    const bool https = settings && settings->enabled_https_redir == 1;

    RedirectValues values;
    values.login_url = state.login_page_url;
    values.identity = state.nas_mac_id;
    values.interface_name = state.lan_bridge;
    values.mac = mac;
    values.ip = request.client_ip;
    values.link_orig = link_orig.empty() ? request.host : link_orig;
    values.error = error;
    values.login_host = ip_based_auth ? LAN_GATEWAY_ADDRESS : access_point_domain();
    if (state.total_memory_mib > 50.0) values.scheme = https ? "https" : "http";
    return values;
}

void portal_answer_redirect(PortalRequest& request, const std::string& mac,
                            const std::string& error, const std::string& link_orig) {
    request.answer(redirect_response(portal_redirect_values(request, mac, error, link_orig)));
}

void portal_captive_answer(PortalRequest& request, const std::string& error) {
    std::optional<std::string> mac = arp_mac_of(request.client_ip);
    if (!mac) return;
    if (accept_whitelisted_device(*mac, request.client_ip)) {
        request.answer(close_window_response());
        return;
    }
    portal_answer_redirect(request, *mac, error);
}
