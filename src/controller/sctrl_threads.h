// The controller's three threads. Each loop sleeps its period and never
// waits on the network; udplink sockets do not block.
#pragma once

#include <functional>

// Visits the AP list in order, asks each address for its data and runs an
// election after the last one; ends the process when the WAN IP changes.
void sctrl_scanner_thread();
// This access point's controller server on port 4445: takes what the peers
// send and hands it to the server dispatch.
void sctrl_server_thread();
// Keeps the uplink, elects every other second, sends records and status
// reports at their periods and hands what arrives to the uplink dispatch.
void sctrl_uplink_thread();
// The same loop, asking before each turn whether to take another (tests).
void sctrl_uplink_loop(const std::function<bool()>& another_turn);
