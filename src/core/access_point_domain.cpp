/*
 * Keeps the access point's host name in one string behind a mutex; the setter replaces it and the
 * getter returns a copy.
 */
#include "core/access_point_domain.h"

#include <mutex>

namespace {

std::mutex domain_mutex;
std::string domain;

}  // namespace

std::string access_point_domain() {
    std::lock_guard<std::mutex> lock(domain_mutex);
    return domain;
}

void set_access_point_domain(const std::string& value) {
    std::lock_guard<std::mutex> lock(domain_mutex);
    domain = value;
}
