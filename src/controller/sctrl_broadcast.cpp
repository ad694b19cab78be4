/*
 * Turns local session and station events into group records and hands each to the group hooks'
 * send_to_group. Every broadcast goes through send, which logs a warning and drops a record that
 * could not be built. sctrl_session_event maps a Session onto the event fields the records carry.
 */
#include "controller/sctrl_broadcast.h"

#include <optional>

#include "controller/sctrl_group.h"
#include "core/log.h"

namespace {

// A record that cannot be built (a value longer than the peers keep) is
// not sent.
void send(int type, const std::optional<std::string>& record) {
    if (!record) {
        log_message(LOG_LEVEL_WARNING, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "Can't build device event %03d: a value is too long", type);
        return;
    }
    sctrl_group_hooks().send_to_group(*record);
}

}  // namespace

SctrlDeviceEvent sctrl_session_event(const Session& session) {
    SctrlDeviceEvent event;
    // A missing user name, rate or device type becomes an empty string.
    event.user_name = session.user_name.value_or("");
    event.address = session.address;
    event.mac = session.mac;
    event.download_rate = session.download_rate.value_or("");
    event.upload_rate = session.upload_rate.value_or("");
    event.remaining_time = session.remaining_time;
    event.data_quota = session.data_quota;
    event.device_type = session.device_type.value_or("");
    return event;
}

void sctrl_broadcast_login(const Session& session) {
    send(SCTRL_TYPE_LOGIN, sctrl_build_login(sctrl_session_event(session)));
}

void sctrl_broadcast_logout(const Session& session) {
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                "BROADCAST TO ALL LOGOUT AND DELETE USER:%s MAC:%s",
                session.user_name.value_or("").c_str(), session.mac.c_str());
    send(SCTRL_TYPE_LOGOUT, sctrl_build_logout(sctrl_session_event(session)));
}

void sctrl_broadcast_appeared(const std::string& mac) {
    const std::string own_wan_ip = sctrl_group_hooks().own_wan_ip();
    // Returns without logging when no own WAN IP is known.
    if (own_wan_ip.empty()) return;
    send(SCTRL_TYPE_APPEARED, sctrl_build_appeared(SctrlAppeared{mac, 0, own_wan_ip}));
}

void sctrl_broadcast_active(const SctrlDeviceEvent& event) {
    send(SCTRL_TYPE_ACTIVE, sctrl_build_active(event));
}
