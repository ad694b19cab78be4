/*
 * Works out from uci which interface the WAN uses and how the LAN's ports relate to it. The WAN
 * name goes to the daemon state, and the rest goes to a guarded PortState. port_bookkeeping copies
 * the current state, overwrites the names and the mode flags, and stores the whole struct back, so
 * wan_changed keeps its value.
 */
#include "core/port_bookkeeping.h"

#include "core/daemon_state.h"
#include "core/env.h"
#include "core/guarded.h"
#include "core/str_utils.h"
#include "core/uci.h"

namespace {

Guarded<PortState>& state_now() {
    static Guarded<PortState> state;
    return state;
}

std::string uci_value(const std::string& key, size_t max_length) {
    // A missing key reads as "", and the value is cut to max_length characters.
    return uci_get(key).value_or("").substr(0, max_length);
}

}  // namespace

PortState port_state() { return state_now().get(); }

void set_port_state(const PortState& state) { state_now().set(state); }

void port_bookkeeping() {
    std::string wan = uci_value("network.wan._orig_ifname", 7);
    // The saved original name comes first; the current ifname is used only when no saved name
    // exists.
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
            // A LAN interface that is set but differs from the WAN name leaves ready at 0 and
            // lan_port_mode at its previous value.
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
        // The saved name counts as stored only when the command ran; it is cut to 7 characters, as
        // a read through uci_value would be.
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
