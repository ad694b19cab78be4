// Line replacement in the dnsmasq configuration: every line containing a
// pattern is replaced, or the new line is appended when none contained it.
// Lines are handled in pieces of at most 255 characters; the result replaces
// the configuration whole (file_replace.h), readable by all; a file that
// already reads so is left as it is (not written, not synced). false, with
// nothing changed, when the new line holds a line break before its end (it
// could add a directive) or a file cannot be read or written.
#pragma once

#include <string>

#include "core/paths.h"

bool conf_replace_line(const std::string& pattern, const std::string& line,
                       const std::string& conf_path = DNSMASQ_CONF_PATH);

// As conf_replace_line, but "strict-order\n" goes before an appended line.
bool conf_replace_line_strict(const std::string& pattern, const std::string& line,
                              const std::string& conf_path = DNSMASQ_CONF_PATH);
