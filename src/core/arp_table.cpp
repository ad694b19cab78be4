#include "core/arp_table.h"

#include <cstdlib>
#include <memory>

#include "web/webserver.h"

namespace {

ArpLookup& lookup_override() {
    static ArpLookup lookup;
    return lookup;
}

std::optional<std::string> kernel_arp_mac_of(const std::string& address) {
    std::unique_ptr<char, decltype(&std::free)> mac(web_get_mac(address.c_str()), &std::free);
    if (!mac) return std::nullopt;
    return std::string(mac.get());
}

}  // namespace

std::mutex& arp_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string> arp_mac_of(const std::string& address) {
    std::lock_guard<std::mutex> lock(arp_mutex());
    if (lookup_override()) return lookup_override()(address);
    return kernel_arp_mac_of(address);
}

void set_arp_lookup(ArpLookup lookup) {
    std::lock_guard<std::mutex> lock(arp_mutex());
    lookup_override() = std::move(lookup);
}
