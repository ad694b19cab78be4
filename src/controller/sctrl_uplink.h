// Peer discovery, and the election with the uplink it decides: a slave keeps
// one link to its master, the master (or an access point alone) one to the
// central controller.
#pragma once

// Appends the live addresses of the WAN subnet that the list lacks: a ping
// sweep the first time, the ARP table later.
void sctrl_refresh_ap_list();

enum class SctrlUplinkMode {
    keep_scanner = 1,
    drop_scanner = 2,  // the scanner finished a round: its link goes
};

// Elects, then opens or re-opens the uplink towards the master or the
// central controller as the result asks.
void sctrl_maintain_uplink(SctrlUplinkMode mode);

// Link states that end a link: timed out, refused token, disconnected.
// "Connection denied" (a full server) is not one of them.
bool sctrl_link_failed(int state);
