/*
 * Reads the LAN DHCP option from UCI, normalises it and keeps the result in a Guarded string, so
 * other threads get the last value read without asking UCI again.
 */
#include "controller/sctrl_dhcp_option.h"

#include <optional>

#include "core/guarded.h"
#include "core/network_constants.h"
#include "core/uci.h"

namespace {

Guarded<std::string>& kept() {
    static Guarded<std::string> option;
    return option;
}

std::string option_text(const std::optional<std::string>& option) {
    if (!option) return VALUE_UNAVAILABLE;
    if (option->empty()) return LAN_GATEWAY_ADDRESS;
    if (option->size() > 3 && (*option)[1] == ',') return option->substr(2);
    return *option;
}

}  // namespace

std::string sctrl_read_lan_dhcp_option() {
    const std::string text = option_text(uci_get("dhcp.lan.dhcp_option"));
    kept().set(text);
    return text;
}

std::string sctrl_lan_dhcp_option() { return kept().get(); }
