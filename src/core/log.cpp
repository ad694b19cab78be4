/*
 * Formats a log record into fixed buffers and hands it to the environment's log; vsnprintf cuts
 * the message at 255 characters and the whole record at 599.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/env.h"
#include "core/error_text.h"

void log_message(int level, const char* tag, int line, int error_number, const char* format, ...) {
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    char record[600];
    if (error_number != 0) {
        snprintf(record, sizeof record, "%s: %d: %d (%s) %s", tag, line, error_number,
                 error_text(error_number).c_str(), message);
    } else {
        snprintf(record, sizeof record, "%s: %d: %s", tag, line, message);
    }
    env().log(level, record);
}
