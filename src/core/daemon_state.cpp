#include "core/daemon_state.h"

DaemonState& daemon_state() {
    static DaemonState state;
    return state;
}

std::mutex& firewall_mutex() {
    static std::mutex mutex;
    return mutex;
}
