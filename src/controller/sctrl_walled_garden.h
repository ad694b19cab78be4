// The walled-garden file as the group shares it:
//   provider group blocks: a tag line ("#FACEBOOK"), its host patterns, an
//     empty line; "#TOLVARINMESH" always among them;
//   the marker line "#########";
//   the custom list: one host pattern per line.
// A group is on when its tag line stands before the marker. The readers use
// the daemon's in-memory copy of the file; the writers rewrite the file
// around the marker through a side file renamed over it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"

inline constexpr const char* SCTRL_GARDEN_MARKER = "#########";
inline constexpr const char* SCTRL_OWN_GROUP_TAG = "#TOLVARINMESH";
inline constexpr size_t SCTRL_CUSTOM_LIST_MAX = 1023;

// 1 when a line before the marker is the tag, else 0.
int sctrl_group_on(const char* tag);
// The lines after the marker, each with its newline; whole lines only, at
// most 1023 bytes. Empty without a marker.
std::string sctrl_custom_list();

// The provider groups' host patterns by tag, as the groups file holds them
// (one group a block: its tag line, its patterns, an empty line; the
// operator may edit it). A file that cannot be read gives none, with a log
// line.
using SctrlGroupPatterns = std::map<std::string, std::vector<std::string>>;
SctrlGroupPatterns sctrl_read_group_patterns(const std::string& path = GARDEN_GROUPS_PATH);

// The block of a provider group (tag line, its patterns, empty line); a
// known tag without patterns still gets its tag line, so that its flag
// works. None for an unknown tag.
std::optional<std::string> sctrl_group_block(const std::string& tag,
                                             const SctrlGroupPatterns& patterns);

// Group text, the marker and the custom lines the file had (none when it
// had no marker). false, with the file unchanged, when it cannot be read or
// written.
bool sctrl_write_groups(const std::string& path, const std::string& group_text);
// The group lines the file had (every line when it had no marker), the
// marker and the new list. false as sctrl_write_groups.
bool sctrl_write_custom_list(const std::string& path, const std::string& list);

// Takes the file into the daemon's in-memory copy and brings the
// walled-garden chains in line with it. A file that cannot be opened ends
// the process, as at start-up.
void sctrl_reload_walled_garden(const std::string& path);
