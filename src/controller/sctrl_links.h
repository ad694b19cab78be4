// The controller's three links and how records go out on them. Every record
// travels with its zero byte. The scanner thread owns the scanner link, the
// server thread the server, the uplink thread the uplink; device events from
// other threads send on the uplink and the server through the link locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "controller/sctrl_group_key.h"
#include "controller/sctrl_link.h"

inline constexpr uint64_t SCTRL_PROTOCOL_ID = 0x4522531955664088ULL;
inline constexpr int SCTRL_PEER_PORT = 4445;
inline constexpr int SCTRL_SERVER_SLOTS = 600;

sctrl_client_link& sctrl_uplink();
sctrl_client_link& sctrl_scanner_link();
sctrl_server_link& sctrl_server();

// A client bound to 0.0.0.0 that starts connecting to "address:port" with a
// fresh connect token; null after logging why it could not.
udplink_client* sctrl_open_link(const std::string& target, const SctrlGroupKey& key);

// How the dispatchers and the group operations send. The real ones use the
// links above and stand until something else is installed; tests and the
// fuzz target install their own. Installed by value and kept under a lock;
// every use takes a copy (the daemon's one way of wiring hooks, see
// tolvarinmesh.cpp).
struct SctrlSendHooks {
    // To the client in a server slot; false when the slot holds none.
    std::function<bool(int slot, const std::string& text)> to_slot;
    // The address text of a slot's client ("a.b.c.d:port"); empty when free.
    std::function<std::string(int slot)> slot_address;
    // To every server slot whose address text differs from the given one;
    // how many slots took it.
    std::function<int(const std::string& text, const std::string& excluded)> to_slots_except;
    // On the uplink; false when it is not connected.
    std::function<bool(const std::string& text)> to_uplink;
};

SctrlSendHooks sctrl_link_send_hooks();
void install_sctrl_send_hooks(SctrlSendHooks hooks);
SctrlSendHooks sctrl_send_hooks();
