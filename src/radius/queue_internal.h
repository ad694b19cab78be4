// Queue operations for callers that already hold the client's queue mutex.
#pragma once

#include "radius/radius.h"

// 0 and the server the entry will use, or -1 when the slot is busy (logged,
// flag set; the caller flushes after releasing the mutex).
int radius_queue_in_locked(radius_client* client, radius_packet& packet, void* cookie, int* server);
int radius_queue_out_locked(radius_client* client, radius_packet* out, int identifier,
                            void** cookie);
// Destination of a request of this code sent to server 0 (primary) or 1.
sockaddr_in radius_server_address(const radius_client& client, int server, int code);
