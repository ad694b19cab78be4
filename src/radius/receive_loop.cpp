// The receive thread: waits for a datagram or the next retransmission
// deadline, whichever comes first.
#include <poll.h>

#include <algorithm>

#include "core/log.h"
#include "radius/radius.h"

namespace {

// Requests queued meanwhile by other threads are seen within this time, and
// a stop request too.
constexpr std::chrono::milliseconds kLongestWait{1000};

int wait_ms(radius_clock::time_point next, radius_clock::time_point now) {
    if (next <= now) return 0;
    const auto until_next = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    return int(std::min(until_next, kLongestWait).count());
}

}  // namespace

void radius_receive_loop(radius_client* client, const std::atomic<bool>* stop) {
    while (stop == nullptr || !stop->load()) {
        const radius_clock::time_point now = radius_clock::now();
        const radius_clock::time_point next = radius_retransmit_due(client, now);
        pollfd ready{client->socket.get(), POLLIN, 0};
        if (poll(&ready, 1, wait_ms(next, now)) < 1) continue;  // time-out or signal
        if (radius_ind(client) < 0) {
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "radius_ind() failed!");
        }
    }
}
