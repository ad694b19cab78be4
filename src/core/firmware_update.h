// What a newer firmware version leads to. Only a router with an update
// command (the setting update_command: the program that flashes, given the
// version) can install one; without it the daemon would tear the hotspot
// down and exit for an update that never comes.
#pragma once

#include <string>

// Logs that the version cannot be installed here, once per version.
void firmware_update_unavailable(const std::string& version);

// The orderly exit (request_restart) that runs "COMMAND 'VERSION'" once
// every session has ended, before the process ends.
[[noreturn]] void firmware_update_install(const std::string& command, const std::string& version,
                                          const std::string& reason);
