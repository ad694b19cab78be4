/*
 * Applies a WAN request from the admin form as one chain of uci and ifup commands, after switching
 * the LED off. For the dhcp, static and PPPoE kinds the mode picks the layout: mode 0 gives the
 * port back to the LAN, mode 1 turns the saved LAN interface into the WAN, and any other mode
 * builds the WAN on the detected WAN interface. A Sequence carries the chain, so once a command
 * cannot be started the rest are skipped. The shared port state records the outcome.
 */
#include "core/wan_apply.h"

#include "core/daemon_state.h"
#include "core/env.h"
#include "core/port_bookkeeping.h"
#include "core/runners.h"
#include "core/str_utils.h"
#include "core/uci.h"

namespace {

constexpr const char* LED_OFF = "echo 0 > /sys/class/leds/gl-mifi:green:net/brightness";
constexpr const char* LED_ON = "echo 1 > /sys/class/leds/gl-mifi:green:net/brightness";

// The commands of one request, run in order until one cannot be started.
class Sequence {
  public:
    // Once stopped, every later call returns false without running anything. A command counts as
    // run when it could be started, whatever its exit status.
    bool run(const std::string& command) {
        if (stopped_) return false;
        if (!env().read_output(command + "  > /dev/null 2>&1")) stopped_ = true;
        return !stopped_;
    }
    bool set(const std::string& key, const std::string& value) {
        return run("uci set " + key + "=" + shell_quote(value));
    }
    // Only a value the form gave.
    void set_given(const std::string& key, const std::string& value) {
        // Empty form fields leave the stored option as it is.
        if (!value.empty()) set(key, value);
    }
    bool stopped() const { return stopped_; }

  private:
    bool stopped_ = false;
};

void set_lan_port_mode(int mode) {
    // Read-modify-write of the shared port state, changing only the LAN port mode.
    PortState state = port_state();
    state.lan_port_mode = mode;
    set_port_state(state);
}

void bring_up_wan(Sequence& s) {
    // wan_changed is marked only when the commit could be started, and before ifup runs.
    if (!s.run("uci commit network")) return;
    PortState state = port_state();
    state.wan_changed = 1;
    set_port_state(state);
    s.run("ifup wan");
}

void join_lan(Sequence& s, const std::string& lan_saved) {
    // The && chain stops at the first command that could not start, and LAN port mode 1 is
    // recorded only when all four ran.
    if (s.run("uci delete network.wan") && s.set("network.lan.ifname", lan_saved) &&
        s.run("uci commit network") && s.run("ifup lan")) {
        set_lan_port_mode(1);
    }
}

void port_to_wan(Sequence& s, const std::string& lan_saved) {
    // Firewall zone 1 is opened for input and forwarding, and the saved LAN interface leaves the
    // LAN for the new wan section.
    s.run("uci set firewall.@zone[1].input=ACCEPT");
    s.run("uci set firewall.@zone[1].forward=ACCEPT");
    s.run("uci delete network.lan.ifname");
    s.run("uci set network.wan=interface");
    s.set("network.wan.ifname", lan_saved);
}

void new_wan_interface(Sequence& s) {
    // Deleting first drops every option of an earlier WAN setup before the section is made anew.
    s.run("uci delete network.wan");
    s.run("uci set network.wan=interface");
}

void static_values(Sequence& s, const WanRequest& r) {
    s.set_given("network.wan.ipaddr", r.address);
    s.set_given("network.wan.netmask", r.netmask);
    s.set_given("network.wan.gateway", r.gateway);
    // The DNS servers are always these two, whatever the form gave.
    s.run("uci set network.wan.dns=\"8.8.8.8 8.8.4.4\"");
}

void pppoe_account(Sequence& s, const WanRequest& r) {
    s.set("network.wan.username", r.user);
    s.set_given("network.wan.password", r.password);
}

void apply_dhcp(Sequence& s, const WanRequest& r, const std::string& wan, const std::string& lan) {
    if (r.mode == 0) return join_lan(s, lan);
    if (r.mode == 1) {
        port_to_wan(s, lan);
        s.run("uci set network.wan.proto=dhcp");
        bring_up_wan(s);
        // LAN port mode 0 is recorded only when no command in the chain failed to start.
        if (!s.stopped()) set_lan_port_mode(0);
        return;
    }
    new_wan_interface(s);
    s.set("network.wan.ifname", wan);
    s.run("uci set network.wan.proto=dhcp");
    bring_up_wan(s);
}

void apply_static(Sequence& s, const WanRequest& r, const std::string& wan,
                  const std::string& lan) {
    if (r.mode == 0) return join_lan(s, lan);
    if (r.mode == 1) {
        port_to_wan(s, lan);
        s.run("uci set network.wan.proto=static");
        static_values(s, r);
        bring_up_wan(s);
        if (!s.stopped()) set_lan_port_mode(0);
        return;
    }
    new_wan_interface(s);
    s.set("network.wan.ifname", wan);
    s.run("uci set network.wan.proto=static");
    s.set("network.wan._orig_ifname", wan);
    s.run("uci set network.wan._orig_bridge=false");
    static_values(s, r);
    bring_up_wan(s);
}

// With the extra port as WAN the PPPoE settings are committed and brought
// up like the other kinds, so they take effect at once.
void apply_pppoe(Sequence& s, const WanRequest& r, const std::string& wan, const std::string& lan) {
    if (r.mode == 0) {
        s.run("uci delete network.wan");
        s.run("uci set network.wan.proto=pppoe");
        pppoe_account(s, r);
        if (s.set("network.lan.ifname", lan) && s.run("uci commit network") && s.run("ifup lan")) {
            set_lan_port_mode(1);
        }
        return;
    }
    if (r.mode == 1) {
        port_to_wan(s, lan);
        s.run("uci set network.wan.proto=pppoe");
        pppoe_account(s, r);
        s.set("network.wan.ifname", lan);
        bring_up_wan(s);
        if (!s.stopped()) set_lan_port_mode(0);
        return;
    }
    new_wan_interface(s);
    s.run("uci set network.wan._orig_bridge=false");
    s.set("network.wan._orig_ifname", wan);
    s.run("uci set network.wan.proto=pppoe");
    pppoe_account(s, r);
    s.set("network.wan.ifname", wan);
    bring_up_wan(s);
}

std::string rndis_interface(const std::string& detected) {
    const bool usable =
        detected.size() > 3 && (detected.rfind("usb", 0) == 0 || detected.rfind("eth", 0) == 0);
    return usable ? detected : "usb0";
}

void apply_modem(Sequence& s, const WanRequest& r, const std::string& wan) {
    new_wan_interface(s);
    if (r.modem_protocol == "rndis") {
        s.set("network.wan.ifname", rndis_interface(r.rndis_interface));
        s.run("uci set network.wan.proto=dhcp");
        s.run("uci set network.wan.is_rndis=yes");
        s.set("network.wan._orig_ifname", wan);
    } else {
        s.set("network.wan.device", "/dev/" + r.device);
        s.set("network.wan._orig_ifname", wan);
        std::string protocol = r.modem_protocol;
        // A "ppp" request is stored as proto 3g with service umts; other protocols are stored as
        // given.
        if (protocol == "ppp") {
            s.run("uci set network.wan.service=umts");
            protocol = "3g";
        }
        s.set("network.wan.proto", protocol);
        s.set_given("network.wan.apn", r.apn);
        s.set_given("network.wan.username", r.user);
        s.set_given("network.wan.password", r.password);
        s.set_given("network.wan.pincode", r.pin);
    }
    bring_up_wan(s);
    // The LED, switched off at the start of wan_apply, comes back on only here, after a modem WAN
    // was started.
    if (!s.stopped()) run_system(LED_ON);
}

}  // namespace

void wan_apply(const WanRequest& request) {
    run_system(LED_OFF);
    // Both interface names are read once, before any command runs.
    const std::string wan = wan_interface_name();
    const std::string lan = port_state().lan_saved_interface;
    Sequence s;
    // There is no default case: a kind outside these four runs nothing after the LED goes off.
    switch (request.kind) {
        case WanKind::dhcp:
            return apply_dhcp(s, request, wan, lan);
        case WanKind::static_address:
            return apply_static(s, request, wan, lan);
        case WanKind::pppoe:
            return apply_pppoe(s, request, wan, lan);
        case WanKind::modem:
            return apply_modem(s, request, wan);
    }
}
