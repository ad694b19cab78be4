/*
 * Turns the uptime file's seconds into the admin page's text, with a day count only once a whole
 * day has passed.
 */
#include "core/uptime_refresh.h"

#include <optional>

#include "core/daemon_state.h"
#include "core/host_io.h"
#include "core/runners.h"

void refresh_uptime(const std::string& uptime_path) {
    std::optional<int> seconds = uptime_seconds(uptime_path);
    if (!seconds) return;
    // For example, 93784 seconds gives 1 day, 2 hours, 3 minutes and 4 seconds: "1d 02h 03m 04s".
    int days = *seconds / 86400, hours = *seconds / 3600 % 24;
    int minutes = *seconds / 60 % 60, rest = *seconds % 60;
    set_uptime_text(days > 0 ? format_alloc("%dd %02dh %02dm %02ds\n", days, hours, minutes, rest)
                             : format_alloc("%02dh %02dm %02ds\n", hours, minutes, rest));
}
