/*
 * Counts acceptances in two maps: alone_ by address, and bound_ by address with the one MAC held
 * there. Each accept or refuse returns true only when the router must change: on the first
 * acceptance, or when the last one is refused. learn rebuilds both maps from a listing.
 */
#include "firewall/device_accepts.h"

#include <algorithm>

// operator[] starts a new address at zero, and the post-increment makes only that first call
// return true.
bool DeviceAccepts::accept_alone(const std::string& address) { return alone_[address]++ == 0; }

bool DeviceAccepts::refuse_alone(const std::string& address) {
    const auto accepts = alone_.find(address);
    if (accepts == alone_.end()) return true;
    if (--accepts->second > 0) return false;
    alone_.erase(accepts);
    return true;
}

DeviceAccepts::Binding DeviceAccepts::accept_mac(const std::string& address,
                                                 const std::string& mac) {
    Bound& bound = bound_[address];
    Binding binding;
    if (bound.mac == mac) {
        binding.put_in = bound.accepts++ == 0;
        return binding;
    }
    // The displaced MAC's count is dropped whole, however often it was accepted.
    if (!bound.mac.empty()) binding.displaced = bound.mac;
    bound = Bound{mac, 1};
    binding.put_in = true;
    return binding;
}

bool DeviceAccepts::refuse_mac(const std::string& address, const std::string& mac) {
    const auto bound = bound_.find(address);
    if (bound == bound_.end()) return true;
    // Refusing a MAC other than the bound one returns false and leaves the count alone.
    if (bound->second.mac != mac || --bound->second.accepts > 0) return false;
    bound_.erase(bound);
    return true;
}

void DeviceAccepts::learn(const std::vector<HeldDevice>& listed) {
    std::map<std::string, int> alone;
    std::map<std::string, Bound> bound;
    for (const HeldDevice& device : listed) {
        if (device.mac.empty()) {
            // A listed address keeps its earlier count, raised to 1 if it had none; unlisted
            // addresses vanish.
            alone[device.address] = std::max(1, alone_[device.address]);
            continue;
        }
        const Bound& counted = bound_[device.address];
        bound[device.address] =
            Bound{device.mac, counted.mac == device.mac ? std::max(1, counted.accepts) : 1};
    }
    alone_ = std::move(alone);
    bound_ = std::move(bound);
}

void DeviceAccepts::clear() {
    alone_.clear();
    bound_.clear();
}
