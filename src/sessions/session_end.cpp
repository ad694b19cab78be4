#include "sessions/session_end.h"

#include <memory>
#include <mutex>

#include "controller/sctrl_broadcast.h"
#include "core/daemon_state.h"
#include "firewall/client_rules.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"
#include "radius/daemon_client.h"
#include "sessions/session_backup.h"
#include "sessions/session_login.h"
#include "sessions/session_radius.h"
#include "sessions/session_stop.h"
#include "sessions/session_table.h"

namespace {

// The Stop that says why the session ends; null when there is none to
// send. False when it could not be built.
bool build(const Session& session, const StopBuilder& build_stop,
           std::unique_ptr<radius_packet>& packet) {
    radius_client* client = radius_daemon_client();
    if (client == nullptr || !build_stop) return true;
    packet = std::make_unique<radius_packet>();
    return build_stop(client, *packet, radius_daemon_nas(), session_radius_values(session));
}

// The client's counters once more, for its Stop; the caller holds the
// firewall mutex.
std::optional<ClientBytes> read_at_end(const Session& s) {
    return firewall_backend().read_client_counters(
        ClientRules{s.address, s.mac, "", "", s.download_mark, s.upload_mark});
}

Session counted_at_end(const Session& s, const std::optional<ClientBytes>& read) {
    return session_at_stop(s, read ? std::optional<uint64_t>(read->download) : std::nullopt,
                           read ? std::optional<uint64_t>(read->upload) : std::nullopt);
}

// The slot is freed and the session's rules go in one hold of the firewall
// mutex: a login that filled the slot meanwhile adds its rules only while
// its slot holds it, so it never loses them to this removal, nor keeps
// rules of a session that ended. A session with a Stop has its counters
// read first in the same hold, so that nothing passes between the read
// and the removal, and its Stop is built from them (nothing ends when it
// cannot be). The session as its Stop reports it; none when another thread
// ended it first.
std::optional<Session> release_with_rules(SlotId slot, const Session& s,
                                          const StopBuilder& build_stop,
                                          std::unique_ptr<radius_packet>& stop) {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    Session ended = s;
    if (build_stop) {
        const std::optional<ClientBytes> read = read_at_end(s);
        // As the last pass left it.
        const std::optional<Session> held = session_copy(slot);
        if (!held || held->in_use != 1 || held->accounting_session_id != s.accounting_session_id) {
            return std::nullopt;
        }
        ended = counted_at_end(*held, read);
        if (!build(ended, build_stop, stop)) return std::nullopt;
    }
    if (!session_reset_if_holds(slot, s.accounting_session_id)) return std::nullopt;
    client_rules_remove(s.address, s.download_rate.value_or(""), s.upload_rate.value_or(""),
                        s.download_mark, s.upload_mark, 0);
    return ended;
}

bool end(SlotId slot, const StopBuilder& build_stop, bool announce) {
    std::optional<Session> session = session_copy(slot);
    if (!session || session->in_use != 1) return false;
    // Only a session active here is accounted here.
    if (build_stop && !session_active(*session)) return false;
    std::unique_ptr<radius_packet> stop;
    const std::optional<Session> ended = release_with_rules(slot, *session, build_stop, stop);
    if (!ended) return false;
    if (stop) radius_send_request(radius_daemon_client(), *stop, nullptr);
    if (announce && daemon_state().controller_active) sctrl_broadcast_logout(*ended);
    session_backup_update();
    return true;
}

// The rules of a session held elsewhere go while its slot still holds it
// and it is not active here; with `counted`, its counters are read first
// in the same hold. The session as its Stop would report it; none when
// the slot went on meanwhile.
std::optional<Session> drop_held_rules(SlotId slot, const std::optional<std::string>& accounting_id,
                                       bool counted) {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    const std::optional<Session> s = session_copy(slot);
    if (!session_holds(slot, accounting_id) || session_active(*s)) return std::nullopt;
    const std::optional<ClientBytes> read = counted ? read_at_end(*s) : std::nullopt;
    client_rules_remove(s->address, s->download_rate.value_or(""), s->upload_rate.value_or(""),
                        s->download_mark, s->upload_mark, 0);
    return counted_at_end(*s, read);
}

}  // namespace

bool session_end(SlotId slot, const StopBuilder& build_stop) { return end(slot, build_stop, true); }

bool session_end_unannounced(SlotId slot, const StopBuilder& build_stop) {
    return end(slot, build_stop, false);
}

bool session_suspend_rules(SlotId slot, const std::optional<std::string>& accounting_id) {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    const std::optional<Session> s = session_copy(slot);
    if (!s || !session_active(*s) || s->accounting_session_id != accounting_id) return false;
    const std::optional<ClientBytes> read = read_at_end(*s);
    const Session counted =
        session_counted(*s, read ? std::optional<uint64_t>(read->download) : std::nullopt,
                        read ? std::optional<uint64_t>(read->upload) : std::nullopt);
    session_update(slot, [&](Session& held) {
        if (held.accounting_session_id != accounting_id) return;
        held.download_total = counted.download_total;
        held.upload_total = counted.upload_total;
        held.download_base = counted.download_total;
        held.upload_base = counted.upload_total;
        held.download_counter_unread = false;
        held.upload_counter_unread = false;
    });
    client_rules_remove(s->address, s->download_rate.value_or(""), s->upload_rate.value_or(""),
                        s->download_mark, s->upload_mark, 0);
    return true;
}

bool session_drop_held_rules(SlotId slot, const std::optional<std::string>& accounting_id) {
    return drop_held_rules(slot, accounting_id, false).has_value();
}

Session session_hand_over(SlotId slot, const Session& handed_over) {
    return drop_held_rules(slot, handed_over.accounting_session_id, true)
        .value_or(counted_at_end(handed_over, std::nullopt));
}

void session_vacate(SlotId slot, const std::string& mac) {
    const std::optional<Session> held = session_copy(slot);
    if (!held || held->in_use != 1) return;
    if (!session_active(*held)) {
        session_end_unannounced(slot, StopBuilder());
    } else if (held->mac == mac) {
        session_end_unannounced(slot, radius_build_acct_stop_logout);
    } else {
        session_end(slot, radius_build_acct_stop_address_lost);
    }
}

void session_vacate_others(const std::string& mac, SlotId kept) {
    std::vector<SlotId> others;
    session_for_each([&](SlotId slot, Session& s) {
        if (slot != kept && s.in_use == 1 && s.mac == mac) others.push_back(slot);
    });
    for (SlotId other : others) session_vacate(other, mac);
}

std::optional<SlotId> session_login_replacing(const std::string& user_name,
                                              const std::string& address, const std::string& mac,
                                              const std::string& download_rate,
                                              const std::string& upload_rate,
                                              int32_t remaining_time, uint64_t data_quota,
                                              const std::string& device_type) {
    const std::optional<SlotId> slot = session_find_by_ip(address);
    if (!slot) return std::nullopt;
    session_vacate(*slot, mac);
    const std::optional<SlotId> filled =
        session_login(user_name, address, address, mac, download_rate, upload_rate, 0, 0,
                      remaining_time, data_quota, device_type);
    if (filled) session_vacate_others(mac, *filled);
    return filled;
}
