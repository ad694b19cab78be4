#include "core/daemon_state.h"

#include <mutex>

namespace {

struct RuntimeTexts {
    std::mutex mutex;
    std::string whitelist;
    std::string device_whitelist;
    std::string wan_interface = "eth1";
};

RuntimeTexts& texts() {
    static RuntimeTexts instance;
    return instance;
}

std::string copy_of(const std::string& text) {
    std::lock_guard<std::mutex> lock(texts().mutex);
    return text;
}

void replace(std::string& text, const std::string& value) {
    std::lock_guard<std::mutex> lock(texts().mutex);
    text = value;
}

}  // namespace

DaemonState& daemon_state() {
    static DaemonState state;
    return state;
}

std::string whitelist_text() { return copy_of(texts().whitelist); }
void set_whitelist_text(const std::string& text) { replace(texts().whitelist, text); }
std::string device_whitelist_text() { return copy_of(texts().device_whitelist); }
void set_device_whitelist_text(const std::string& text) { replace(texts().device_whitelist, text); }
std::string wan_interface_name() { return copy_of(texts().wan_interface); }
void set_wan_interface_name(const std::string& name) { replace(texts().wan_interface, name); }
