// Commands that clear what may or may not be there: the deletion of a rule,
// the flush and removal of a chain or set, the deletion of a qdisc, when
// the point is that it is gone afterwards (an earlier run's leftovers before
// an installation, a row the chains never hold, a removal, a reload's
// removal of chains that no longer stand). Finding nothing to clear is no
// failure, so the tool's complaint ("Bad rule (does a matching rule exist
// in that chain?)", "No chain/target/match by that name", "The set with the
// given name does not exist", "Error: Invalid handle.") goes to /dev/null
// instead of the daemon's printed output. Commands that install keep their
// error output (iptables_cmd, tc_cmd).
#pragma once

#include <string>

// What follows a command whose error output is dropped.
inline constexpr const char* NO_ERROR_OUTPUT = " 2>/dev/null";

// Runs the shell command with NO_ERROR_OUTPUT after it and returns its exit
// status.
int command_clear(const std::string& command);

// Format the arguments and run "iptables ARGS 2>/dev/null" ("ip6tables",
// "tc"); the tool's exit status.
int iptables_clear(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ip6tables_clear(const char* format, ...) __attribute__((format(printf, 1, 2)));
int tc_clear(const char* format, ...) __attribute__((format(printf, 1, 2)));
