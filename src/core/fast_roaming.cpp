/*
 * Enables fast roaming per radio through uci. For each interface index n it sets radio n's
 * mobility domain and, only where that changed, the related options. One commit and radio restart
 * follow at the end when anything changed.
 */
#include "core/fast_roaming.h"

#include <cctype>

#include "core/shell_readers.h"
#include "core/uci.h"

namespace {

std::string radio_key(size_t index, const char* option) {
    return "wireless.default_radio" + std::to_string(index) + "." + option;
}

}  // namespace

void fast_roaming_setup(const std::vector<std::string>& wireless_interfaces) {
    std::optional<std::string> random =
        shell_first_line("echo `head /dev/urandom | tr -dc \"0123456789\" | head -c11`", 32);
    // Without the random line nothing is configured.
    if (!random) return;
    // Only digits may reach the uci command line.
    std::string digits;
    for (char c : *random)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;

    bool any_changed = false;
    for (size_t n = 0; n < wireless_interfaces.size(); ++n) {
        std::string domain = radio_key(n, "mobility_domain");
        // A radio whose domain already holds the value is skipped entirely, so its other options
        // are left as they are.
        if (!uci_set_if_changed(domain, domain + "='d0ba'", "d0ba")) continue;
        any_changed = true;
        std::string psk = radio_key(n, "ft_psk_generate_local");
        uci_set_if_changed(psk, psk + "='1'", "1");
        std::string nasid = radio_key(n, "nasid");
        uci_set_if_changed(nasid, nasid + "=" + std::to_string(n) + digits, "1");
        for (const char* option : {"ieee80211r", "ieee80211k", "ieee80211v"}) {
            std::string key = radio_key(n, option);
            uci_set_if_changed(key, key + "=1", "1");
        }
    }
    if (any_changed) uci_commit("wireless && wifi");
}
