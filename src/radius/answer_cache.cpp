/*
 * Keeps recent Disconnect/CoA answers in a fixed ring of entries on the client, and sends one
 * again when a request repeats. Storing overwrites the slots in turn, recording the sender's
 * address and port, the identifier, the request authenticator, the time and the answer's bytes.
 * Resending looks for a fresh entry that matches all four keys. Both functions take the cache
 * mutex; the resend copies the answer and sends it after the lock is released, so the socket call
 * never holds the mutex.
 */
#include "radius/answer_cache.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/env.h"
#include "core/log.h"

namespace {

// Kept within the window; a clock set back makes an answer stale, not eternal.
bool fresh(const radius_cached_answer& entry, std::time_t now) {
    // An empty answer marks an unused slot. With 30 seconds kept, an entry stored at 100 is fresh
    // for now from 100 to 129; a now earlier than 100 makes it stale.
    return !entry.answer.empty() && now >= entry.stored &&
           now - entry.stored < RADIUS_ANSWER_KEPT_SECONDS;
}

bool same_request(const radius_cached_answer& entry, const sockaddr_in& sender, int identifier,
                  const unsigned char* request_authenticator) {
    return entry.address == sender.sin_addr.s_addr && entry.port == sender.sin_port &&
           entry.identifier == identifier &&
           std::memcmp(entry.request_authenticator, request_authenticator,
                       RADIUS_AUTHENTICATOR_SIZE) == 0;
}

}  // namespace

void radius_answer_cache_store(radius_client* client, const radius_packet& answer,
                               const sockaddr_in& sender,
                               const unsigned char* request_authenticator) {
    radius_answer_cache& cache = client->answers;
    std::lock_guard<std::mutex> lock(cache.mutex);
    radius_cached_answer& entry = cache.entries[cache.next];
    // next wraps to 0 after the last slot, so each store replaces the slot written longest ago,
    // whether it is still fresh or not.
    cache.next = (cache.next + 1) % cache.entries.size();
    entry.address = sender.sin_addr.s_addr;
    entry.port = sender.sin_port;
    entry.identifier = radius_identifier(answer);
    std::memcpy(entry.request_authenticator, request_authenticator, RADIUS_AUTHENTICATOR_SIZE);
    entry.stored = env().now();
    // Exactly radius_length bytes of the answer are copied.
    entry.answer.assign(answer.bytes, answer.bytes + radius_length(answer));
}

bool radius_answer_cache_resend(radius_client* client, const radius_packet& request,
                                const sockaddr_in& sender) {
    std::vector<unsigned char> answer;
    {
        radius_answer_cache& cache = client->answers;
        std::lock_guard<std::mutex> lock(cache.mutex);
        const std::time_t now = env().now();
        for (const radius_cached_answer& entry : cache.entries) {
            if (fresh(entry, now) && same_request(entry, sender, radius_identifier(request),
                                                  radius_authenticator(request))) {
                answer = entry.answer;
                break;
            }
        }
    }
    // With no match, false tells the caller to handle the request as a new one.
    if (answer.empty()) return false;
    log_message(LOG_LEVEL_INFO, LOG_TAG_RADIUS, __LINE__, 0,
                "Repeated radius request %d answered again", radius_identifier(request));
    // A failed send is only logged; true is still returned, so the repeated request is not acted
    // on a second time.
    if (sendto(client->socket.get(), answer.data(), answer.size(), 0,
               reinterpret_cast<const sockaddr*>(&sender), sizeof sender) < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_RADIUS, __LINE__, errno, "sendto() failed!");
    }
    return true;
}
