#include "core/log.h"
#include "radius/radius.h"

void radius_receive_loop(radius_client* client, const std::atomic<bool>* stop) {
    while (stop == nullptr || !stop->load()) {
        if (radius_ind(client) < 0) {
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "radius_ind() failed!");
        }
    }
}
