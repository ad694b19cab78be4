// Line replacement in the dnsmasq configuration: every line containing a
// pattern is replaced, or the new line is appended when none contained it.
// Lines are handled in pieces of at most 255 characters. When either file
// cannot be opened nothing changes. Returns 0, or -1 when nothing changed
// because of a file error.
#pragma once

#include <string>

#include "firewall/firewall_paths.h"

int conf_replace_line(const std::string& pattern, const std::string& line,
                      const std::string& conf_path = DNSMASQ_CONF_PATH,
                      const std::string& temp_path = DNSMASQ_TEMP_PATH);

// As conf_replace_line, but "strict-order\n" goes before an appended line.
int conf_replace_line_strict(const std::string& pattern, const std::string& line,
                             const std::string& conf_path = DNSMASQ_CONF_PATH,
                             const std::string& temp_path = DNSMASQ_TEMP_PATH);
