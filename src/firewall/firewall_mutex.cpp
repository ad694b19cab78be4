/*
 * A function-local static gives the single mutex, made on first use.
 */
#include "firewall/firewall_mutex.h"

std::mutex& firewall_mutex() {
    static std::mutex mutex;
    return mutex;
}
