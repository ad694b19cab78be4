/*
 * Builds the WAN description from network.wan.* keys in uci and keeps it in one locked,
 * process-wide value. wan_describe blanks the detail slots, writes the protocol (or
 * VALUE_UNAVAILABLE) into slot 0 and fills the details that protocol has through append_values.
 * Readers get a copy through wan_description.
 */
#include "core/wan_description.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "core/runners.h"
#include "core/uci.h"

namespace {

Guarded<WanDescription>& description_now() {
    // Starts as six single blanks, the same blank that wan_describe writes into each detail slot
    // before filling it.
    static Guarded<WanDescription> description(WanDescription{" ", " ", " ", " ", " ", " "});
    return description;
}

constexpr size_t SLOT_LENGTH = 79;

void append(std::string& slot, const std::string& value) {
    // Cutting after the concatenation keeps a slot within 79 characters even though values are
    // added behind its blank: " " plus "eth1" gives " eth1".
    slot = (slot + value).substr(0, SLOT_LENGTH);
}

// Appends each key's value to its slot (1-based order); an unreadable key
// puts "Unavailable" and ends the description there. A null key stands for
// a detail that this protocol does not have.
void append_values(WanDescription& d, std::initializer_list<const char*> keys) {
    // Slot 0 holds the protocol, so details start at slot 1.
    size_t slot = 1;
    for (const char* key : keys) {
        if (!key) {
            append(d[slot++], VALUE_EMPTY);
            continue;
        }
        std::optional<std::string> value = uci_get(key);
        if (!value) {
            // The slot is not advanced and the loop ends, so this slot and every later one keep
            // their blank.
            append(d[slot], VALUE_UNAVAILABLE);
            return;
        }
        append(d[slot++], value->empty() ? VALUE_EMPTY : *value);
    }
}

bool is_modem(const std::string& proto) {
    for (const char* modem : {"3g", "ncm", "qmi", "mbim", "hso"})
        if (proto == modem) return true;
    return false;
}

void network_led_on() { run_system("echo 1 > /sys/class/leds/gl-mifi:green:net/brightness"); }

}  // namespace

WanDescription wan_description() { return description_now().get(); }

void set_wan_description(const WanDescription& description) { description_now().set(description); }

void wan_describe() {
    WanDescription d = wan_description();
    // Only the details are reset; every path below overwrites slot 0.
    for (size_t slot = 1; slot < d.size(); ++slot) d[slot] = " ";
    std::optional<std::string> proto = uci_get("network.wan.proto");
    if (!proto || proto->empty()) {
        d[0] = VALUE_UNAVAILABLE;
        set_wan_description(d);
        return;
    }
    d[0] = proto->substr(0, SLOT_LENGTH);
    if (*proto == "dhcp") {
        // DHCP reads only the interface name, into slot 2; slots 1 and 3-5 get VALUE_EMPTY.
        append_values(d, {nullptr, "network.wan.ifname", nullptr, nullptr, nullptr});
        // Any non-empty is_rndis relabels the protocol; a missing key counts as unset.
        if (!uci_get("network.wan.is_rndis").value_or("").empty()) {
            d[0] = "rndis";
            network_led_on();
        }
    } else if (*proto == "static") {
        // Static fills slots 1-3; slots 4 and 5 keep their blank.
        append_values(d, {"network.wan.ipaddr", "network.wan.netmask", "network.wan.gateway"});
    } else if (is_modem(*proto)) {
        append_values(d, {"network.wan.apn", "network.wan.device", "network.wan.username",
                          "network.wan.password", "network.wan.pincode"});
        network_led_on();
    } else if (*proto == "pppoe") {
        append_values(d, {"network.wan.username", "network.wan.password"});
    }
    set_wan_description(d);
}
