#include "core/maintenance.h"

void maintenance_thread() {}

void refresh_uptime() {}
