/*
 * Finds the router's own IPv4 and IPv6 address on one interface from the kernel's address list.
 * interface_addresses flattens getifaddrs into InterfaceAddress entries keyed by interface index.
 * router_addresses_on filters such a list for one index. RouterAddressCache::on keeps a copy of
 * the list and reads it again at most every REREAD_MS, then filters it on each call. Callers
 * supply the current time in milliseconds, so the cache never reads a clock itself.
 */
#include "captive_dns/router_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t REREAD_MS = 10000;

// The IN6_IS_ADDR_* macros take an in6_addr pointer, so the 16 stored bytes are first copied into
// one.
bool reachable_on_network(const std::array<uint8_t, 16>& bytes) {
    in6_addr a;
    std::memcpy(&a, bytes.data(), sizeof a);
    return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_MULTICAST(&a) && !IN6_IS_ADDR_LOOPBACK(&a) &&
           !IN6_IS_ADDR_V4MAPPED(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a);
}

}  // namespace

RouterAddresses router_addresses_on(std::span<const InterfaceAddress> listed, unsigned ifindex) {
    RouterAddresses found;
    for (const InterfaceAddress& entry : listed) {
        if (entry.ifindex != ifindex) continue;
        // The first IPv4 entry of the interface wins; once found.ipv4 is set, later IPv4 entries
        // fall through and, lacking the ipv6 flag, are skipped as well.
        if (!entry.ipv6 && !found.ipv4) {
            found.ipv4.emplace();
            std::copy_n(entry.bytes.begin(), 4, found.ipv4->begin());
        } else if (entry.ipv6 && !found.ipv6 && reachable_on_network(entry.bytes)) {
            found.ipv6 = entry.bytes;
        }
    }
    return found;
}

std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> listed;
    ifaddrs* list = nullptr;
    // On failure there is no list to free, so the empty vector returns before freeifaddrs.
    if (getifaddrs(&list) != 0) return listed;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Some interfaces are listed with no address at all; dereferencing ifa_addr for them would
        // crash.
        if (!entry->ifa_addr) continue;
        InterfaceAddress address;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            std::memcpy(address.bytes.data(), &in->sin_addr, 4);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
            address.ipv6 = true;
        } else {
            continue;
        }
        // if_nametoindex gives 0 for a name it cannot resolve; such entries are dropped, so index
        // 0 never matches a real interface.
        address.ifindex = if_nametoindex(entry->ifa_name);
        if (address.ifindex != 0) listed.push_back(address);
    }
    // Every entry was copied by value into listed, so nothing refers to the kernel's list once it
    // is freed.
    freeifaddrs(list);
    return listed;
}

RouterAddresses RouterAddressCache::on(unsigned ifindex, int64_t now_ms) {
    // The first call always reads. After a read at 5000 ms, a call at 14999 uses the cached list
    // and a call at 15000 reads again.
    if (!read_ms_ || now_ms - *read_ms_ >= REREAD_MS) {
        listed_ = interface_addresses();
        read_ms_ = now_ms;
    }
    return router_addresses_on(listed_, ifindex);
}
