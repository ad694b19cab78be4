// Client discovery from the DHCP server's and the access-point daemon's
// event FIFOs. While the controller is active, a station that associates is
// announced to the group (and a client placed here by another access point
// gets its rules until the hand-over comes, see roam_wait.h). A lease that
// gives a client's address to another device ends what that address held:
// a session active here once its MAC no longer answers for the address
// (lease_conflict.h), a session held for a roam and the accepts of a
// whitelisted device at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sessions/fifo_lines.h"

// "|MAC|": the MAC in the sessions' form; none for anything else.
std::optional<std::string> hostapd_event_mac(const std::string& message);

struct LeaseEvent {
    std::string mac;
    std::string address;
};
// "|MAC|ADDRESS|": none unless both are well formed.
std::optional<LeaseEvent> dnsmasq_event(const std::string& message);

// now_ms: the monotonic clock in milliseconds.
void hostapd_event(const std::string& message, int64_t now_ms);
void dnsmasq_lease(const std::string& message, int64_t now_ms);

// A FIFO's descriptor (-1: none) and what its reads left of a line.
struct EventFifo {
    int fd;
    FifoLines lines;
};

// One round: waits at most wait_ms for an event on either FIFO, takes the
// lines of each FIFO that has some, then the roams that waited too long for
// their hand-over lose their rules and the lease conflicts whose answer has
// come are settled. A round that read nothing lasts wait_ms
// even when a FIFO reports itself ready (a hang-up, an end of file): the
// reader never spins. now_ms: the monotonic clock when the round began.
void fifo_reader_round(EventFifo& hostapd, EventFifo& dnsmasq, int wait_ms, int64_t now_ms);
// Thread body: rounds of at most 100 ms, for ever.
void fifo_reader_thread(int dnsmasq_fd, int hostapd_fd);
