/*
 * Runs shell commands through env() and turns wait statuses into small exit codes. It also formats
 * printf-style text into strings, and builds iptables, ip6tables and tc commands by putting the
 * tool's name before a formatted argument text. A formatting failure does not return; it goes
 * through request_restart.
 */
#include "core/runners.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>

#include "core/env.h"
#include "core/log.h"
#include "core/restart.h"

int run_command(const std::string& command, bool silence_stderr) {
    int status = env().spawn_and_wait(command, silence_stderr);
    if (status == Env::SPAWN_FAILED) return 1;
    // A failed spawn counts as failure (1), but a failed wait counts as success (0).
    if (status == Env::WAIT_FAILED) return 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "Child may have been killed.");
        return 1;
    }
    // Any other status reads as 0.
    return 0;
}

int run_command_wait(const std::string& command) {
    int status = env().spawn_and_wait(command, false);
    if (status == Env::SPAWN_FAILED || status == Env::WAIT_FAILED) return 1;
    // With the usual Linux encoding, an exit with code 3 gives a status of 0x0300, which yields 3.
    return (status >> 8) & 0xff;
}

void run_system(const std::string& command) { env().run_detached(command); }

std::string format_alloc_v(const char* format, va_list args) {
    va_list measure;
    // vsnprintf uses up a va_list, so the measuring pass works on a copy and args stays usable for
    // the second pass.
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Failed to vasprintf: %s.  Bailing out", format);
        request_restart("formatting failed");
    }
    std::string text(static_cast<size_t>(length), '\0');
    // The size + 1 lets vsnprintf write its terminating NUL into the byte that std::string keeps
    // past its end.
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string format_alloc(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_alloc_v(format, args);
    va_end(args);
    return text;
}

namespace {

int run_tool(const char* tool, const char* format, va_list args) {
    return run_command(std::string(tool) + " " + format_alloc_v(format, args));
}

}  // namespace

int iptables_cmd(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int status = run_tool("iptables", format, args);
    va_end(args);
    return status;
}

int ip6tables_cmd(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int status = run_tool("ip6tables", format, args);
    va_end(args);
    return status;
}

int tc_cmd(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int status = run_tool("tc", format, args);
    va_end(args);
    return status;
}
