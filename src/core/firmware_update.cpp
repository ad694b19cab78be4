/*
 * Decides what a newer firmware version leads to. Without an update command it only logs, once per
 * version in a row, and a mutex guards the noted version because several threads may call it. With
 * a command it requests an orderly exit that runs that command.
 */
#include "core/firmware_update.h"

#include <mutex>

#include "core/log.h"
#include "core/restart.h"
#include "core/str_utils.h"

namespace {

std::mutex noted_mutex;
std::string noted_version;

}  // namespace

void firmware_update_unavailable(const std::string& version) {
    std::lock_guard<std::mutex> lock(noted_mutex);
    // Only the last version is remembered, so versions that alternate are each logged again.
    if (version == noted_version) return;
    noted_version = version;
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "Firmware %s is available; no update_command is set, so it is not installed",
                version.c_str());
}

void firmware_update_install(const std::string& command, const std::string& version,
                             const std::string& reason) {
    // The version is shell-quoted because it becomes part of a command line.
    request_restart(reason, command + " " + shell_quote(version));
}
