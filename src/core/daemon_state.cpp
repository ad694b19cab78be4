#include "core/daemon_state.h"

DaemonState& daemon_state() {
    static DaemonState state;
    return state;
}
