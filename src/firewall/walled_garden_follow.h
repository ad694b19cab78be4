// The walled garden after the walled-garden file changed at run time (the
// admin page, the group's settings): addresses that left the file lose
// their accept rules, new ones get theirs, the others stay untouched; the
// router's DNS server takes the file's names (walled_garden_names.h).
#pragma once

#include <string>

#include "core/paths.h"

// The names follow in any case; the addresses only while the captive
// chains are installed, otherwise the next DoNAT reads the file. The login
// page's host, the RADIUS servers and the cloud addresses keep their rules.
// A file that cannot be read changes nothing. Takes the firewall mutex.
void walled_garden_follow(const std::string& walled_garden_path = WHITELIST_PATH);
