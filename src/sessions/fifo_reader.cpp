#include "sessions/fifo_reader.h"

#include <poll.h>

#include <mutex>

#include "controller/sctrl_broadcast.h"
#include "core/daemon_state.h"
#include "core/env.h"
#include "core/str_utils.h"
#include "firewall/client_rules.h"
#include "firewall/device_whitelist_follow.h"
#include "firewall/firewall_mutex.h"
#include "sessions/lease_conflict.h"
#include "sessions/roam_wait.h"
#include "sessions/session_end.h"
#include "sessions/session_login.h"
#include "sessions/session_mac.h"
#include "sessions/session_table.h"

namespace {

// The longest a round waits for an event: roams that waited too long for
// their hand-over are looked at at least this often.
constexpr int ROUND_MS = 100;

// The text between the enclosing bars.
std::optional<std::string> inside_bars(const std::string& message) {
    if (message.size() < 2 || message.front() != '|' || message.back() != '|') return std::nullopt;
    return message.substr(1, message.size() - 2);
}

}  // namespace

std::optional<std::string> hostapd_event_mac(const std::string& message) {
    std::optional<std::string> inner = inside_bars(message);
    if (!inner || inner->find('|') != std::string::npos) return std::nullopt;
    return session_mac_form(*inner);
}

std::optional<LeaseEvent> dnsmasq_event(const std::string& message) {
    std::optional<std::string> inner = inside_bars(message);
    if (!inner) return std::nullopt;
    const size_t bar = inner->find('|');
    if (bar == std::string::npos) return std::nullopt;
    std::optional<std::string> mac = session_mac_form(inner->substr(0, bar));
    const std::string address = inner->substr(bar + 1);
    if (!mac || !ipv4_valid(address)) return std::nullopt;
    return LeaseEvent{*mac, address};
}

void hostapd_event(const std::string& message, int64_t now_ms) {
    if (!daemon_state().controller_active) return;
    std::optional<std::string> mac = hostapd_event_mac(message);
    if (!mac) return;
    // The slot is looked up before the group hears of the station: the
    // hand-over that answers it logs the client in here, and must find the
    // rules added below whenever it comes.
    std::optional<SlotId> slot;
    std::optional<Session> roamed;
    session_locked([&](SessionSlots& slots) {
        slot = slots.find_by_mac(*mac);
        if (!slot) return;
        const Session s = slots.copy(*slot);
        if (s.in_use == 1 && s.authorised_address == FREE_ADDRESS) roamed = s;
    });
    sctrl_broadcast_appeared(*mac);
    if (!roamed) return;
    const Session& s = *roamed;
    roam_wait_begin(*slot, s.accounting_session_id, now_ms);
    const std::string down = s.download_rate.value_or(""), up = s.upload_rate.value_or("");
    std::lock_guard<std::mutex> lock(firewall_mutex());
    // The login elsewhere placed the client's rules here already: taking
    // them down and up again would leave the client captive in between.
    if (!session_holds(slot, s.accounting_session_id) ||
        client_rules_in_place(s.address, s.mac, s.download_mark, s.upload_mark)) {
        return;
    }
    // Rules known to be gone (the session was given up here) need no
    // removal first: the client roaming back waits for them.
    if (!client_rules_known_absent(s.address)) {
        client_rules_remove(s.address, down, up, s.download_mark, s.upload_mark, 0);
    }
    client_rules_add(s.address, s.mac, down, up, s.download_mark, s.upload_mark, 0);
}

void dnsmasq_lease(const std::string& message, int64_t now_ms) {
    std::optional<LeaseEvent> lease = dnsmasq_event(message);
    if (!lease) return;
    device_whitelist_address_leased(lease->address, lease->mac);
    const std::optional<SlotId> slot = session_find_by_ip(lease->address);
    const std::optional<Session> previous = session_copy(slot);
    // A free slot has no rules to remove and nothing to reset.
    if (!previous || previous->in_use != 1 || previous->mac == lease->mac) return;
    // A lease proves nothing: a session active here ends only once its MAC
    // no longer answers for the address.
    if (session_active(*previous)) {
        lease_conflict_begin(*slot, *previous, lease->mac, now_ms);
        return;
    }
    session_vacate(*slot, lease->mac);
}

void fifo_reader_round(EventFifo& hostapd, EventFifo& dnsmasq, int wait_ms, int64_t now_ms) {
    // Both FIFOs are waited for at once, so that an association is taken as
    // soon as it comes: a client roaming back here waits for its rules.
    pollfd fifos[] = {{hostapd.fd, POLLIN, 0}, {dnsmasq.fd, POLLIN, 0}};
    const int ready = poll(fifos, 2, wait_ms);
    bool read_some = false;
    if (ready > 0 && (fifos[0].revents & POLLIN) != 0) {
        read_some |= hostapd.lines.read_from(
            hostapd.fd, [&](const std::string& line) { hostapd_event(line, now_ms); }, now_ms);
    }
    if (ready > 0 && (fifos[1].revents & POLLIN) != 0) {
        read_some |= dnsmasq.lines.read_from(
            dnsmasq.fd, [&](const std::string& line) { dnsmasq_lease(line, now_ms); }, now_ms);
    }
    // A FIFO that reports a hang-up, an error or an end of file wakes every
    // wait at once: the round takes its time all the same.
    if (ready > 0 && !read_some) env().sleep_ms(static_cast<unsigned>(wait_ms));
    roam_wait_expire(now_ms);
    lease_conflict_check(now_ms);
}

void fifo_reader_thread(int dnsmasq_fd, int hostapd_fd) {
    EventFifo hostapd{hostapd_fd, FifoLines("HOSTAPD")};
    EventFifo dnsmasq{dnsmasq_fd, FifoLines("DNSMASQ")};
    for (;;) fifo_reader_round(hostapd, dnsmasq, ROUND_MS, env().monotonic_ms());
}
