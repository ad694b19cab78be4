#include "controller/sctrl_events.h"

#include <mutex>
#include <optional>
#include <vector>

#include "controller/sctrl_broadcast.h"
#include "controller/sctrl_group.h"
#include "controller/sctrl_records.h"
#include "core/env.h"
#include "core/log.h"
#include "core/paths.h"
#include "firewall/client_rules.h"
#include "firewall/firewall_mutex.h"
#include "radius/daemon_client.h"
#include "sessions/arp_lookup.h"
#include "sessions/roam_wait.h"
#include "sessions/session_backup.h"
#include "sessions/session_end.h"
#include "sessions/session_login.h"
#include "sessions/session_mac.h"
#include "sessions/session_radius.h"
#include "sessions/session_table.h"

namespace {

std::mutex arp_path_mutex;
std::string arp_path = ARP_TABLE_PATH;

std::string arp_table_path() {
    std::lock_guard<std::mutex> lock(arp_path_mutex);
    return arp_path;
}

// The all-zero MAC is what free slots hold: an event naming it would find
// one of them.
std::optional<std::string> client_mac(const std::string& text) {
    std::optional<std::string> mac = session_mac_form(text);
    if (!mac || *mac == FREE_MAC) return std::nullopt;
    return mac;
}

void send_stop_roamed_away(const Session& session) {
    if (radius_client* client = radius_daemon_client()) {
        radius_send_acct_stop_roamed_away(client, radius_daemon_nas(),
                                          session_radius_values(session));
    }
}

void send_start_roamed(const Session& session) {
    if (radius_client* client = radius_daemon_client()) {
        radius_send_acct_start_roamed(client, radius_daemon_nas(), session_radius_values(session));
    }
}

// Whatever rules the address had give way to the client's, while its slot
// still holds the session: one that ended meanwhile gets none.
void install_rules(SlotId slot, const Session& s) {
    const std::string down = s.download_rate.value_or(""), up = s.upload_rate.value_or("");
    std::lock_guard<std::mutex> lock(firewall_mutex());
    if (!session_holds(slot, s.accounting_session_id)) return;
    client_rules_remove(s.address, down, up, s.download_mark, s.upload_mark, 0);
    client_rules_add(s.address, s.mac, down, up, s.download_mark, s.upload_mark, 0);
}

// The client's rules stand as the session has them: put in place at its
// association here, with the rates it still has.
bool rules_stand(SlotId slot, const Session& held, const Session& taken) {
    if (held.in_use != 1 || held.mac != taken.mac || held.download_rate != taken.download_rate ||
        held.upload_rate != taken.upload_rate) {
        return false;
    }
    std::lock_guard<std::mutex> lock(firewall_mutex());
    return session_holds(slot, taken.accounting_session_id) &&
           client_rules_in_place(taken.address, taken.mac, taken.download_mark, taken.upload_mark);
}

// Every slot in use for the MAC.
std::vector<SlotId> slots_of(const std::string& mac) {
    std::vector<SlotId> slots;
    session_for_each([&](SlotId slot, Session& s) {
        if (s.in_use == 1 && s.mac == mac) slots.push_back(slot);
    });
    return slots;
}

// What a hand-over carries. 0 means "no limit" on the wire, so a limit that
// is already used up goes as the smallest one left: the taking access point
// then ends the session at once instead of lifting the limit.
int32_t remaining_time(const Session& s) {
    if (s.unlimited_time == 1) return 0;
    return s.remaining_time > 0 ? s.remaining_time : 1;
}

uint64_t remaining_data(const Session& s) {
    if (s.no_quota == 1) return 0;
    const uint64_t used = s.download_total + s.upload_total;
    return used < s.data_quota ? s.data_quota - used : 1;
}

void take_over(const SctrlDeviceEvent& e, const std::string& mac) {
    const std::string address = arp_lookup(mac, arp_table_path()).value_or(e.address);
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "NEW ACTIVE MAC: %s IP: %s",
                mac.c_str(), address.c_str());
    const std::optional<SlotId> slot = session_find_by_ip(address);
    const std::optional<Session> before = session_copy(slot);
    if (!before) return;
    // Another session in the slot ends first: the session moving here never
    // takes over another one. The client's own slot, held for this roam,
    // is taken as it is.
    if (before->in_use == 1 && (session_active(*before) || before->mac != mac)) {
        session_vacate(*slot, mac);
    }
    const std::optional<Session> taken = session_copy(
        session_login(e.user_name, address, address, mac, e.download_rate, e.upload_rate, 0, 0,
                      e.remaining_time, e.data_quota, e.device_type));
    if (!taken) {
        log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "UNSUCCESSFULLY ADDED MAC: %s IP: %s", mac.c_str(), address.c_str());
        return;
    }
    // A slot that held the client got its rules when the client associated
    // here; they stand unless they went meanwhile or the rates changed on
    // the way (what is left of a quota can slow a client down).
    if (!rules_stand(*slot, *before, *taken)) install_rules(*slot, *taken);
    send_start_roamed(*taken);
    session_vacate_others(mac, *slot);
    session_backup_update();
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0, "MAC: %s IS ACTIVE", mac.c_str());
}

}  // namespace

void sctrl_set_arp_table_path(const std::string& path) {
    std::lock_guard<std::mutex> lock(arp_path_mutex);
    arp_path = path;
}

void sctrl_on_login(const SctrlRecord& record) {
    const SctrlDeviceEvent e = sctrl_read_device_event(record);
    const std::optional<std::string> mac = client_mac(e.mac);
    if (!mac) return;

    // A session the client had here ends; a slot held for it at another
    // address loses its rules and is freed.
    for (SlotId here : slots_of(*mac)) {
        const std::optional<Session> local = session_copy(here);
        if (!local) continue;
        if (session_active(*local)) {
            session_end_unannounced(here, radius_build_acct_stop_roamed_away);
        } else if (local->address != e.address) {
            session_end_unannounced(here, StopBuilder());
        }
    }

    // Ready only in a free slot, or the one already held for the client:
    // never in place of another client's session.
    const std::optional<SlotId> slot =
        session_login(e.user_name, e.address, FREE_ADDRESS, *mac, e.download_rate, e.upload_rate, 0,
                      0, e.remaining_time, e.data_quota, e.device_type);
    const std::optional<Session> ready = session_copy(slot);
    if (!ready) {
        log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "UNSUCCESSFUL TO ADD READY ACCEPT DEVICE - USER:%s MAC:%s LOGED ON OTHER "
                    "ROUTER WITH IP:%s",
                    e.user_name.c_str(), mac->c_str(), e.address.c_str());
        return;
    }
    // They stand for a roam soon after the login; a client that stays where
    // it logged in gets them again when it associates here.
    roam_ready_begin(*slot, ready->accounting_session_id, env().monotonic_ms());
    install_rules(*slot, *ready);
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                "READY ACCEPT DEVICE - USER:%s MAC:%s LOGED ON OTHER ROUTER WITH IP:%s",
                e.user_name.c_str(), mac->c_str(), e.address.c_str());
}

void sctrl_on_active(const SctrlRecord& record) {
    const SctrlDeviceEvent e = sctrl_read_device_event(record);
    const std::optional<std::string> mac = client_mac(e.mac);
    if (!mac) return;
    if (e.hand_over == 1) {
        const std::string own_wan_ip = sctrl_group_hooks().own_wan_ip();
        if (!e.ap_wan_ip.empty() && e.ap_wan_ip == own_wan_ip) take_over(e, *mac);
        return;
    }
    session_adopt(e.user_name, e.address, *mac, e.download_rate, e.upload_rate, 0, 0,
                  e.remaining_time, e.data_quota, e.device_type);
}

void sctrl_on_logout(const SctrlRecord& record) {
    const SctrlDeviceEvent e = sctrl_read_device_event(record);
    const std::optional<std::string> mac = client_mac(e.mac);
    if (!mac) return;
    const std::optional<SlotId> slot = session_find_by_mac(*mac);
    const std::optional<Session> before = session_copy(slot);
    if (!before) {
        log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                    "UNSUCCESSFULLY REMOTE BROADCAST LOGOUT AND DELETE USER:%s MAC:%s",
                    e.user_name.c_str(), mac->c_str());
        return;
    }
    // The session is over in the whole group: a slot kept as held
    // elsewhere would let the client back in here without a login. Only a
    // hand-over that never arrived leaves it active here: its accounting
    // ends with it.
    session_end_unannounced(*slot, session_active(*before)
                                       ? StopBuilder(radius_build_acct_stop_roamed_away)
                                       : StopBuilder());
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                "REMOTE BROADCAST LOGOUT AND DELETE USER:%s MAC:%s", e.user_name.c_str(),
                mac->c_str());
}

void sctrl_on_appeared(const SctrlRecord& record) {
    const SctrlAppeared appeared = sctrl_read_appeared(record);
    const std::optional<std::string> mac = client_mac(appeared.mac);
    if (!mac) return;
    // A hand-over to no access point, or to this one, would lose the session.
    const std::string own_wan_ip = sctrl_group_hooks().own_wan_ip();
    if (appeared.ap_wan_ip.empty() || appeared.ap_wan_ip == own_wan_ip) return;
    std::optional<SlotId> slot;
    std::optional<Session> given_up;
    session_locked([&](SessionSlots& slots) {
        slot = slots.find_by_mac(*mac);
        if (!slot || !session_active(slots.at(*slot))) return;
        given_up = slots.at(*slot);
        // Held elsewhere from now on: no longer accounted here.
        slots.at(*slot).authorised_address = FREE_ADDRESS;
    });
    if (!given_up) return;
    // Nothing passes here any more without its accounting (a roam back puts
    // the rules in place again from the held slot); the bytes and seconds
    // it had here up to now go into its Stop and the hand-over.
    const Session s = session_hand_over(*slot, *given_up);
    log_message(LOG_LEVEL_INFO, LOG_TAG_CONTROLLER, __LINE__, 0,
                "USER: %s MAC: %s IS NOW ACTIVE %d ms on AP WAN IP: %s",
                s.user_name.value_or("").c_str(), mac->c_str(), appeared.milliseconds,
                appeared.ap_wan_ip.c_str());
    send_stop_roamed_away(s);
    SctrlDeviceEvent moved = sctrl_session_event(s);
    moved.remaining_time = remaining_time(s);
    moved.data_quota = remaining_data(s);
    moved.ap_wan_ip = appeared.ap_wan_ip;
    moved.hand_over = 1;
    sctrl_broadcast_active(moved);
}

void sctrl_on_remote_logout(const SctrlRecord& record, const std::string& text) {
    const SctrlRemoteLogout order = sctrl_read_remote_logout(record);
    if (order.ap_mac.empty()) return;
    const SctrlGroupHooks group = sctrl_group_hooks();
    if (group.is_master() && order.ap_mac != group.own_mac()) {
        group.forward_to_ap(order.ap_mac, text);
        return;
    }
    const std::optional<std::string> mac = client_mac(order.client_mac);
    if (!mac) return;
    const std::optional<SlotId> slot = session_find_by_mac(*mac);
    const std::optional<Session> held = session_copy(slot);
    if (!held || held->in_use != 1) return;
    // An operator's logout is an administrative reset. A session held
    // elsewhere is not accounted here: it ends without a Stop.
    session_end(*slot, session_active(*held) ? StopBuilder(radius_build_acct_stop_disconnect)
                                             : StopBuilder());
}
