// Client discovery from the DHCP server's and the access-point daemon's
// event FIFOs. While the controller is active, a station that associates is
// announced to the group (and a client placed here by another access point
// gets its rules), and a lease that gives a logged-in client's address to
// another device ends that session without an Accounting Stop.
#pragma once

#include <optional>
#include <string>

// Messages are read in pieces of at most this many bytes.
inline constexpr size_t FIFO_MESSAGE_BYTES = 80;

// "|MAC|": the MAC in the sessions' form; none for anything else.
std::optional<std::string> hostapd_event_mac(const std::string& message);

struct LeaseEvent {
    std::string mac;
    std::string address;
};
// "|MAC|ADDRESS|": none unless both are well formed.
std::optional<LeaseEvent> dnsmasq_event(const std::string& message);

void hostapd_event(const std::string& message);
void dnsmasq_lease(const std::string& message);

// One round: each FIFO waited for at most 20 ms and read once (-1: none).
void fifo_reader_round(int hostapd_fd, int dnsmasq_fd);
// Thread body: rounds 100 ms apart, for ever.
void fifo_reader_thread(int dnsmasq_fd, int hostapd_fd);
