/*
 * Runs iptables, ip6tables or tc with printf-style arguments and drops their error output: each
 * variadic entry point formats through tool_clear, which puts the tool name in front and passes
 * the line to command_clear.
 */
#include "firewall/clear_commands.h"

#include <cstdarg>

#include "core/runners.h"

namespace {

// This uses up the va_list, so each caller must call va_start before and va_end after, as the
// three entry points below do.
int tool_clear(const char* tool, const char* format, va_list args) {
    return command_clear(std::string(tool) + " " + format_alloc_v(format, args));
}

}  // namespace

int command_clear(const std::string& command) { return run_command(command + NO_ERROR_OUTPUT); }

int iptables_clear(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int status = tool_clear("iptables", format, args);
    va_end(args);
    return status;
}

int ip6tables_clear(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int status = tool_clear("ip6tables", format, args);
    va_end(args);
    return status;
}

int tc_clear(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int status = tool_clear("tc", format, args);
    va_end(args);
    return status;
}
