// Readers: run a command through a pipe and look at what it printed.
// They never fail loudly: absent, empty or 0 as documented per function.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// First output line, cut at the newline and at size-1 characters; "" when
// the command printed nothing; nullopt when it could not be started.
std::optional<std::string> shell_first_line(const std::string& command, size_t size);

// 1 when any output line, read in pieces of at most 255 characters,
// contains the pattern; else 0 (also when the command cannot be started).
int output_contains(const std::string& command, const std::string& pattern);

// 1 when the iptables listing (run with its error output captured) reports
// "No chain/target/match"; else 0 (also when it cannot be started).
int chain_missing(const std::string& listing_command);
