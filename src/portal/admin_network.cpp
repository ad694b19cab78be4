// "/set_network": the WAN form, by protocol.
#include "core/port_bookkeeping.h"
#include "core/wan_apply.h"
#include "core/wan_description.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"
#include "portal/admin_router.h"

namespace {

// The form's port choice counts only while the port names are consistent.
int port_mode(PortalRequest& request) {
    // Read before the ready check; while the ports are not ready, the form's value is ignored and
    // the mode is normal.
    const std::string mode = portal_param(request, "op_mode", 2);
    if (!port_state().ready) return WAN_MODE_NORMAL;
    // Only "0" or "1" selects a mode; anything else, including an empty value, gives
    // WAN_MODE_NORMAL.
    return mode == "0" ? 0 : mode == "1" ? 1 : WAN_MODE_NORMAL;
}

std::optional<WanRequest> wan_request(PortalRequest& r) {
    const std::string protocol = portal_param(r, "protocol", 20);
    WanRequest w;
    if (protocol == "dhcp") {
        w.kind = WanKind::dhcp;
        w.mode = port_mode(r);
    } else if (protocol == "static") {
        w.kind = WanKind::static_address;
        w.address = portal_param(r, "ipaddr", 20);
        w.netmask = portal_param(r, "netmask", 20);
        w.gateway = portal_param(r, "gateway", 20);
        w.mode = port_mode(r);
    } else if (protocol == "pppoe") {
        w.kind = WanKind::pppoe;
        w.user = portal_param(r, "user", 50);
        w.password = portal_param(r, "password", 50);
        w.mode = port_mode(r);
    } else if (protocol == "3g") {
        w.kind = WanKind::modem;
        w.apn = portal_param(r, "apn", 20);
        w.modem_protocol = portal_param(r, "modemproto", 20);
        w.device = portal_param(r, "device", 20);
        w.user = portal_param(r, "user", 50);
        w.password = portal_param(r, "password", 50);
        w.pin = portal_param(r, "pin", 10);
        // The modem path ignores the form's port choice.
        w.mode = WAN_MODE_NORMAL;
        if (w.modem_protocol == "rndis") {
            // Copied from the hooks and called only when set; otherwise rndis_interface is left as
            // constructed.
            const std::function<std::string()> rndis_interface = admin_hooks().rndis_interface;
            if (rndis_interface) w.rndis_interface = rndis_interface();
        }
    } else {
        // An unknown or missing protocol yields none, and admin_set_network then applies nothing.
        return std::nullopt;
    }
    return w;
}

}  // namespace

void admin_set_network(PortalRequest& request) {
    if (std::optional<WanRequest> wan = wan_request(request)) wan_apply(*wan);
    // Runs even when nothing was applied, as do the records hook and the "ok" answer.
    wan_describe();
    admin_run(admin_hooks().records_changed);
    request.answer(admin_text("ok"));
}
