// The group key: the 32 bytes every access point of a group and the central
// controller share for their links. It lives in a file only root can read;
// nothing is compiled in. Without a usable file the access point takes no
// part in a group.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* SCTRL_GROUP_KEY_PATH = "/etc/tolvarinmesh_group.key";

using SctrlGroupKey = std::array<uint8_t, 32>;

// 64 hexadecimal digits and at most one newline after them, in a regular
// file owned by the user this process runs as, that neither its group nor
// others may read, write or run. Anything else gives nothing and logs one
// line saying why: at info level when there is no file (a router outside a
// group), at error level when the file is there but unusable.
std::optional<SctrlGroupKey> sctrl_read_group_key(const std::string& path = SCTRL_GROUP_KEY_PATH);
