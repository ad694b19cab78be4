// Recent answers to Disconnect/CoA requests: a server that did not hear an
// answer repeats its request (same identifier and authenticator), and must
// get the same answer again without the request being acted on twice.
#pragma once

#include "radius/radius.h"

// How long an answer is kept: longer than a server's retransmissions take.
inline constexpr std::time_t RADIUS_ANSWER_KEPT_SECONDS = 30;

void radius_answer_cache_store(radius_client* client, const radius_packet& answer,
                               const sockaddr_in& sender,
                               const unsigned char* request_authenticator);
// Sends the kept answer when the request repeats one; true if it did.
bool radius_answer_cache_resend(radius_client* client, const radius_packet& request,
                                const sockaddr_in& sender);
