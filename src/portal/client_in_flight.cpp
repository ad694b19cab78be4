/*
 * The set of addresses that have a request of one kind running, guarded by one mutex. claim adds
 * an address only when it is absent, and release removes it.
 */
#include "portal/client_in_flight.h"

bool ClientsInFlight::claim(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return addresses_.insert(address).second;
}

void ClientsInFlight::release(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    addresses_.erase(address);
}
