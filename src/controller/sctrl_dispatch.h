// What the controller does with a payload that arrived on one of its links.
// A payload is the record text and its zero byte, as it came off the link;
// one that sctrl_parse_record refuses is dropped without a word.
#pragma once

#include <cstddef>
#include <cstdint>

// From a peer in a server slot: device events are passed on to the other
// slots and handled here, status reports kept for the master's uplink, info
// requests answered, AP records applied to the AP list.
void sctrl_server_dispatch(int slot, const uint8_t* payload, size_t bytes);

// From the uplink (the master or the central controller): device events,
// remote logouts, Wi-Fi settings and the reporting control. 1 when the
// reporting control ends reporting on the master: the uplink thread then
// pushes its records if asked and drops the link.
int sctrl_uplink_dispatch(const uint8_t* payload, size_t bytes);
