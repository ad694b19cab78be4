#include "core/port_bookkeeping.h"

#include <mutex>

#include "core/daemon_state.h"
#include "core/env.h"
#include "core/str_utils.h"
#include "core/uci.h"

namespace {

std::mutex state_mutex;
PortState state_now;

std::string uci_value(const std::string& key, size_t max_length) {
    return uci_get(key).value_or("").substr(0, max_length);
}

}  // namespace

PortState port_state() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return state_now;
}

void set_port_state(const PortState& state) {
    std::lock_guard<std::mutex> lock(state_mutex);
    state_now = state;
}

void port_bookkeeping() {
    std::string wan = uci_value("network.wan._orig_ifname", 7);
    if (wan.empty()) wan = uci_value("network.wan.ifname", 7);
    set_wan_interface_name(wan);

    PortState state = port_state();
    state.lan_saved_interface = uci_value("network.lan._orig_ifname", 7);
    state.lan_interface = uci_value("network.lan.ifname", 15);
    if (!wan.empty()) {
        if (state.lan_interface.empty()) {
            state.lan_port_mode = 0;
            state.ready = 1;
        } else if (state.lan_interface == wan) {
            state.lan_port_mode = 1;
            state.ready = 1;
        } else {
            state.ready = 0;
        }
    } else if (!state.lan_saved_interface.empty()) {
        state.lan_port_mode = 1;
        state.ready = 1;
    } else {
        // Remember the LAN's own port so the admin page can later give it back.
        std::string command =
            "uci set network.lan._orig_ifname=" + shell_quote(state.lan_interface) +
            "  > /dev/null 2>&1";
        if (env().read_output(command)) {
            state.lan_saved_interface = state.lan_interface.substr(0, 7);
            state.lan_port_mode = 1;
            state.ready = 1;
        } else {
            state.ready = 0;
        }
    }
    set_port_state(state);
}
