#include "core/daemon_state.h"

#include "core/guarded.h"

namespace {

struct RuntimeTexts {
    Guarded<std::string> whitelist;
    Guarded<std::string> device_whitelist;
    Guarded<std::string> wan_interface{"eth1"};
    Guarded<std::string> access_point_domain;
};

RuntimeTexts& texts() {
    static RuntimeTexts instance;
    return instance;
}

}  // namespace

DaemonState& daemon_state() {
    static DaemonState state;
    return state;
}

std::string whitelist_text() { return texts().whitelist.get(); }
void set_whitelist_text(const std::string& text) { texts().whitelist.set(text); }
std::string device_whitelist_text() { return texts().device_whitelist.get(); }
void set_device_whitelist_text(const std::string& text) { texts().device_whitelist.set(text); }
std::string wan_interface_name() { return texts().wan_interface.get(); }
void set_wan_interface_name(const std::string& name) { texts().wan_interface.set(name); }
std::string access_point_domain() { return texts().access_point_domain.get(); }
void set_access_point_domain(const std::string& domain) { texts().access_point_domain.set(domain); }
