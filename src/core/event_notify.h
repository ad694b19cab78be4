// The notify mode of the binary: the router's DHCP and access-point hooks
// hand their events to the running daemon through its two FIFOs. A shell
// cannot open a FIFO without blocking when nobody reads it, so the hooks run
// `hotspotd --notify ...`, which never blocks and drops what nobody takes.
#pragma once

#include <string>

// Exit statuses of the notify mode.
inline constexpr int NOTIFY_WRITTEN = 0;
inline constexpr int NOTIFY_DROPPED = 1;  // no FIFO, no reader, or the FIFO is full
inline constexpr int NOTIFY_USAGE = 2;

// args are what follows "--notify": "lease MAC ADDRESS" (to the DHCP FIFO)
// or "assoc MAC" (to the access-point FIFO). The MAC may be written with
// ":" or "-" in either case; the event carries it as the sessions do
// (upper case, "-"). Writes one event, a line ("|MAC|ADDRESS|\n" or
// "|MAC|\n"), with one write(2), only into an existing FIFO, opened
// O_WRONLY | O_NONBLOCK without following a link. Prints why on standard
// error when it does not write.
int event_notify(int argc, const char* const* args, const std::string& dnsmasq_fifo,
                 const std::string& hostapd_fifo);

// "02:00:0a:..." or "02-00-0A-..." as "02-00-0A-..."; empty unless six
// pairs of hex digits joined by ":" or "-".
std::string notify_session_mac(const std::string& text);
