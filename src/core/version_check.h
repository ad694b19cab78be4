// Firmware versions: the one running and the newest on the download server.
#pragma once

#include <optional>
#include <string>

#include "core/version.h"

inline constexpr const char* LATEST_VERSION_FILE = "/tmp/latest_brelware_ver.txt";

// Dotted decimal versions compared piece by piece, a missing piece counting
// as 0: -1 when current is older than latest, 0 when equal, 1 when newer.
int version_compare(const std::string& current, const std::string& latest);

// The first line (at most 31 characters) of the download server's
// latest-version file, also written to save_path (replaced whole, never
// through a link planted there); none when nothing was read.
std::optional<std::string> latest_version(const std::string& save_path = LATEST_VERSION_FILE);
