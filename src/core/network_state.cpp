/*
 * Keeps the port state, the WAN description and the device information in function-local statics
 * and hands out copies made under one shared mutex, so a reader never sees a half-written value.
 */
#include "core/network_state.h"

#include <mutex>

namespace {

std::mutex state_mutex;

PortState& ports() {
    static PortState state;
    return state;
}

WanDescription& wan() {
    // Until the first set_wan_description, each slot reads as a single blank, not as an empty
    // string.
    static WanDescription description{" ", " ", " ", " ", " ", " "};
    return description;
}

DeviceInfo& device() {
    static DeviceInfo info;
    return info;
}

}  // namespace

PortState port_state() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return ports();
}

void set_port_state(const PortState& state) {
    std::lock_guard<std::mutex> lock(state_mutex);
    ports() = state;
}

WanDescription wan_description() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return wan();
}

void set_wan_description(const WanDescription& description) {
    std::lock_guard<std::mutex> lock(state_mutex);
    wan() = description;
}

DeviceInfo device_info() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return device();
}

void set_device_info(const DeviceInfo& info) {
    std::lock_guard<std::mutex> lock(state_mutex);
    device() = info;
}
