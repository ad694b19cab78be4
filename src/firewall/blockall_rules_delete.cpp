/*
 * Deletes the BlockAll rules twice through the firewall backend, sleeping one second between
 * rounds without the mutex.
 */
#include "firewall/blockall_rules_delete.h"

#include <mutex>

#include "core/env.h"
#include "firewall/firewall_backend.h"
#include "firewall/firewall_mutex.h"

void blockall_rules_delete() {
    for (int round = 0; round < 2; ++round) {
        if (round > 0) env().sleep_ms(1000);
        std::lock_guard<std::mutex> firewall(firewall_mutex());
        firewall_backend().remove_router_blockall();
    }
}
