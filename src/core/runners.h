// Runners: every command the daemon runs goes through these (and the readers),
// which go through the environment seam. Callers format complete shell
// commands; no quoting is added here.
#pragma once

#include <cstdarg>
#include <string>

// Runs the command through "/bin/sh -c" and waits. Returns its exit status;
// 0 when waiting failed; 1 when the child was killed by a signal (logged as
// "Child may have been killed."). A command that cannot be started counts as
// exit status 1. With silence_stderr the child's standard error is closed.
int run_command(const std::string& command, bool silence_stderr = false);

// Like run_command with standard error kept, returning bits 8..15 of the wait
// status without checking how the child ended.
int run_command_wait(const std::string& command);

// Formats a command, prefixes "iptables " / "ip6tables " / "tc " and runs
// it with run_command. Returns the tool's exit status.
int iptables_cmd(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ip6tables_cmd(const char* format, ...) __attribute__((format(printf, 1, 2)));
int tc_cmd(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fire-and-forget command (the C library's system()); the result is ignored.
void run_system(const std::string& command);

// printf into a new string. A formatting failure logs
// "Failed to vasprintf: %s.  Bailing out" and ends the process through the
// orderly exit (request_restart), which takes the captive chains down.
std::string format_alloc(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_alloc_v(const char* format, va_list args);
