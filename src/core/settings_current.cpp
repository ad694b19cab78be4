/*
 * Keeps the current settings record; atomic shared_ptr load and store let any thread read or
 * replace it.
 */
#include <atomic>

#include "core/settings.h"

namespace {
std::shared_ptr<const Settings> current;
}

std::shared_ptr<const Settings> current_settings() { return std::atomic_load(&current); }

void settings_make_current(std::shared_ptr<const Settings> settings) {
    std::atomic_store(&current, std::move(settings));
}
