/*
 * Binds the group hooks to this controller. A master reaches the group through its server slots,
 * and any other access point through its uplink. Only a master forwards to a single access point,
 * which it first finds in the AP list by MAC. Each send fetches the send hooks installed at that
 * moment.
 */
#include "controller/sctrl_group_ops.h"

#include <optional>
#include <string>

#include "controller/sctrl_ap_list.h"
#include "controller/sctrl_links.h"
#include "controller/sctrl_state.h"

namespace {

bool send_to_group(const std::string& text) {
    const SctrlSendHooks sends = sctrl_send_hooks();
    // True when at least one slot took the text.
    if (sctrl_is_master()) return sends.to_slots_except(text, sctrl_own_wan_ip()) > 0;
    return sends.to_uplink(text);
}

// The slots of that access point: its address followed by the port, so
// that 192.0.2.2 does not also reach 192.0.2.22.
bool forward_to_ap(const std::string& ap_mac, const std::string& text) {
    if (!sctrl_is_master()) return false;
    std::optional<ApRecord> target = sctrl_ap_list().find_by_mac(ap_mac);
    if (!target) return false;
    const std::string prefix = target->address + ":";
    const SctrlSendHooks sends = sctrl_send_hooks();
    bool sent = false;
    for (int slot = 0; slot < SCTRL_SERVER_SLOTS; ++slot) {
        if (sends.slot_address(slot).rfind(prefix, 0) != 0) continue;
        // Every matching slot is tried, even after one has taken the text.
        sent = sends.to_slot(slot, text) || sent;
    }
    return sent;
}

}  // namespace

SctrlGroupHooks sctrl_real_group_hooks() {
    SctrlGroupHooks group;
    group.is_master = sctrl_is_master;
    group.own_wan_ip = sctrl_own_wan_ip;
    group.own_mac = sctrl_ap_mac;
    group.send_to_group = send_to_group;
    group.forward_to_ap = forward_to_ap;
    group.set_reporting = [](bool on) { sctrl_state().reporting_enabled = on ? 1 : 0; };
    return group;
}
