// Queue operations for callers that already hold the client's queue mutex,
// and the hand-over of a finished request to what waits for it.
#pragma once

#include <memory>

#include "radius/radius.h"

// A request taken out of the queue, with what waits for it.
struct radius_taken_request {
    std::unique_ptr<radius_packet> packet;  // null until taken out
    void* cookie = nullptr;
    radius_reply_callback on_reply;
};

// Queues the packet under a free identifier and reports the server it goes
// to. When every identifier is in use the oldest request is taken out into
// evicted (evicted->packet stays null otherwise); the caller gives it up
// after releasing the mutex.
void radius_queue_in_locked(radius_client* client, radius_packet& packet, void* cookie,
                            radius_reply_callback on_reply, int* server,
                            radius_taken_request* evicted);
int radius_queue_out_locked(radius_client* client, int identifier, radius_taken_request* out);
// Counts a resend and moves the entry to the tail with its next deadline.
int radius_queue_reschedule_locked(radius_client* client, int identifier,
                                   radius_clock::time_point now);
// Destination of a request of this code sent to server 0 (primary) or 1.
sockaddr_in radius_server_address(const radius_client& client, int server, int code);

// Hands a reply, or null for a request given up, to the request's callback
// or else to the handler of its code. Logs an Accounting Stop given up with
// its session's id and counters. Call without the queue mutex.
int radius_deliver(radius_client* client, const radius_packet* reply,
                   radius_taken_request& request);
