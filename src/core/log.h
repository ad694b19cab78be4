// Syslog records of the daemon: "%s: %d: %s" (tag, line, message) or, with an
// error number, "%s: %d: %d (%s) %s". The message is cut at 255 characters.
#pragma once

enum LogLevel { LOG_LEVEL_ERROR = 3, LOG_LEVEL_WARNING = 4, LOG_LEVEL_INFO = 6 };

// Tags in use.
inline constexpr const char* LOG_TAG_PROGRESS = "TolvarinMeshInf";
inline constexpr const char* LOG_TAG_DAEMON = "tolvarinmesh";
inline constexpr const char* LOG_TAG_RADIUS = "radius";
inline constexpr const char* LOG_TAG_CONTROLLER = "Scontroller.Info";

void log_message(int level, const char* tag, int line, int error_number, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Progress record: tag "TolvarinMeshInf", line 0, level 6.
#define log_progress(...) log_message(LOG_LEVEL_INFO, LOG_TAG_PROGRESS, 0, 0, __VA_ARGS__)
