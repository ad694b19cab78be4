// The one-second maintenance thread.
#pragma once

// Thread body; runs until the process ends.
void maintenance_thread();
// Rebuilds the uptime text shown by the admin API.
void refresh_uptime();
