#include "firewall/client_throttle.h"

#include "core/daemon_state.h"
#include "core/log.h"
#include "core/runners.h"
#include "core/str_utils.h"
#include "firewall/client_rules.h"

namespace {

struct Rates {
    std::string download;
    std::string upload;
};

// The client's shaping objects on the LAN bridge. Rates and marks come from
// RADIUS replies and peers: quoted for the shell.
struct BridgeShaping {
    explicit BridgeShaping(const Session& s)
        : bridge(daemon_state().lan_bridge),
          address(shell_quote(s.address)),
          down_mark(shell_quote(s.download_mark_removal)),
          up_mark(shell_quote(s.upload_mark_removal)) {}

    void remove(const Rates& rates) const {
        const std::string down = shell_quote(rates.download), up = shell_quote(rates.upload);
        tc_cmd(
            "filter del dev %s parent ffff:0 protocol ip prio 50 u32 match ip src %s police rate "
            "%s burst %dkbit drop flowid ffff:%s",
            bridge.c_str(), address.c_str(), up.c_str(), client_police_burst(rates.upload),
            up_mark.c_str());
        tc_cmd("filter del dev %s parent 1:0 protocol ip  prio 1 u32 match ip dst %s flowid 1:%s",
               bridge.c_str(), address.c_str(), down_mark.c_str());
        tc_cmd("class del dev %s parent 1:0 classid 1:%s htb rate %s ceil %s", bridge.c_str(),
               down_mark.c_str(), down.c_str(), down.c_str());
    }

    void add(const Rates& rates) const {
        const std::string down = shell_quote(rates.download), up = shell_quote(rates.upload);
        tc_cmd("class add dev %s parent 1:0 classid 1:%s htb rate %s ceil %s", bridge.c_str(),
               down_mark.c_str(), down.c_str(), down.c_str());
        tc_cmd("filter add dev %s parent 1:0 protocol ip  prio 1 u32 match ip dst %s flowid 1:%s",
               bridge.c_str(), address.c_str(), down_mark.c_str());
        tc_cmd(
            "filter add dev %s parent ffff:0 protocol ip prio 50 u32 match ip src %s police rate "
            "%s burst %dkbit drop flowid ffff:%s",
            bridge.c_str(), address.c_str(), up.c_str(), client_police_burst(rates.upload),
            up_mark.c_str());
    }

    std::string bridge, address, down_mark, up_mark;
};

void log_rates(const Session& s) {
    log_message(LOG_LEVEL_INFO, LOG_TAG_PROGRESS, 0, 0, "p1->down : %s, p1->up : %s",
                s.download_rate.value_or("").c_str(), s.upload_rate.value_or("").c_str());
}

Rates own_rates(const Session& s) {
    return Rates{s.download_rate.value_or(""), s.upload_rate.value_or("")};
}

ClientRulesCall report_of(const char* operation, const Session& s) {
    return ClientRulesCall{operation,
                           s.address,
                           s.download_rate.value_or(""),
                           s.upload_rate.value_or(""),
                           s.download_mark_removal,
                           s.upload_mark_removal,
                           0};
}

}  // namespace

void client_rules_throttle(const Session& session) {
    client_rules_report(report_of("throttle", session));
    const BridgeShaping shaping(session);
    shaping.remove(own_rates(session));
    log_rates(session);
    shaping.add(Rates{THROTTLE_RATE, THROTTLE_RATE});
}

void client_rules_release_throttle(const Session& session) {
    client_rules_report(report_of("release", session));
    const BridgeShaping shaping(session);
    shaping.remove(Rates{THROTTLE_RATE, THROTTLE_RATE});
    shaping.add(own_rates(session));
    log_rates(session);
}
