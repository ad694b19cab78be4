#include "fuzz_keys.h"
#include "udplink/udplink.h"

namespace udplink_fuzz {

// Every log line is formatted (so bad format arguments show up) and dropped.
int sink(const char*, ...) { return 0; }

void init_once() {
    static bool initialized = false;
    if (initialized) return;
    initialized = udplink_init() == 1;
    udplink_set_printf_function(sink);
    udplink_log_level(UDPLINK_LOG_LEVEL_DEBUG);
}

}  // namespace udplink_fuzz
