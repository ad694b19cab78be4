/*
 * Reads and rewrites the walled-garden file that a marker line splits into group blocks and a
 * custom list. The readers split the daemon's in-memory copy into lines; the writers read the file
 * on disk, keep the half they do not change and write the whole file again through
 * file_replace_text. The reload copies the file back into memory and hands the path to
 * walled_garden_follow.
 */
#include "controller/sctrl_walled_garden.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "controller/sctrl_records.h"
#include "core/daemon_state.h"
#include "core/file_replace.h"
#include "core/host_io.h"
#include "core/log.h"
#include "core/restart.h"
#include "core/str_utils.h"
#include "firewall/walled_garden_follow.h"

namespace {

// The own group tag counts as known alongside SCTRL_GROUP_TAGS.
bool known_group(const std::string& tag) {
    if (tag == SCTRL_OWN_GROUP_TAG) return true;
    for (const char* known : SCTRL_GROUP_TAGS) {
        if (tag == known) return true;
    }
    return false;
}

std::vector<std::string> lines_of(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // A trailing carriage return is dropped, so files with CRLF line ends compare like LF
        // ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    return lines_of(in);
}

bool is_marker(std::string line) {
    // The marker matches with surrounding whitespace.
    strip_whitespace(line);
    return line == SCTRL_GARDEN_MARKER;
}

// The file's lines before and after the marker; without a marker every
// line counts as before it.
struct Halves {
    std::vector<std::string> groups, custom;
};

Halves halves_of(const std::vector<std::string>& lines) {
    Halves halves;
    bool after = false;
    for (const std::string& line : lines) {
        // Only the first marker splits; later marker lines stay in the custom half as ordinary
        // lines.
        if (!after && is_marker(line)) {
            after = true;
            continue;
        }
        (after ? halves.custom : halves.groups).push_back(line);
    }
    return halves;
}

std::optional<Halves> file_halves(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return halves_of(lines_of(in));
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets a newline, the last one included; no lines give an empty string.
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool write_file(const std::string& path, const std::string& text) {
    return file_replace_text(path, SHARED_FILE_MODE, text);
}

}  // namespace

int sctrl_group_on(const char* tag) {
    for (std::string line : lines_of(whitelist_text())) {
        // Scanning stops at the marker, so a tag in the custom list never turns a group on.
        if (is_marker(line)) break;
        strip_whitespace(line);
        if (line == tag) return 1;
    }
    return 0;
}

std::string sctrl_custom_list() {
    std::string list;
    for (const std::string& line : halves_of(lines_of(whitelist_text())).custom) {
        if (line.empty()) continue;
        // Empty lines are skipped; the first line that would push the total past
        // SCTRL_CUSTOM_LIST_MAX ends the list, so shorter lines after it are not tried.
        if (list.size() + line.size() + 1 > SCTRL_CUSTOM_LIST_MAX) break;
        list += line + "\n";
    }
    return list;
}

SctrlGroupPatterns sctrl_read_group_patterns(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno,
                    "Cannot read %s: the walled-garden groups get no host patterns", path.c_str());
        return {};
    }
    SctrlGroupPatterns patterns;
    // Points into the map at the current block; null between blocks, so lines before any tag or
    // after an empty line are dropped. Map elements do not move when others are inserted.
    std::vector<std::string>* group = nullptr;  // of the block being read
    for (std::string line : lines_of(in)) {
        strip_whitespace(line);
        if (line.empty()) {
            group = nullptr;
        } else if (line[0] == '#') {
            // A repeated tag line continues the earlier entry, since operator[] returns the
            // existing vector.
            group = &patterns[line];
        } else if (group != nullptr) {
            group->push_back(line);
        }
    }
    return patterns;
}

std::optional<std::string> sctrl_group_block(const std::string& tag,
                                             const SctrlGroupPatterns& patterns) {
    if (!known_group(tag)) return std::nullopt;
    std::string block = tag + "\n";
    if (auto found = patterns.find(tag); found != patterns.end()) {
        for (const std::string& pattern : found->second) block += pattern + "\n";
    }
    // Example: SCTRL_OWN_GROUP_TAG with patterns a and b gives "#TOLVARINMESH\na\nb\n\n".
    return block + "\n";
}

bool sctrl_write_groups(const std::string& path, const std::string& group_text) {
    std::optional<Halves> file = file_halves(path);
    if (!file) return false;
    // The group text is written as given, so it must end with a newline for the marker to stand on
    // a line of its own.
    return write_file(path, group_text + SCTRL_GARDEN_MARKER + "\n" + joined(file->custom));
}

bool sctrl_write_custom_list(const std::string& path, const std::string& list) {
    std::optional<Halves> file = file_halves(path);
    if (!file) return false;
    std::string ended = list;
    // A list without a final newline gets one, so the file ends with a whole line.
    if (!ended.empty() && ended.back() != '\n') ended += "\n";
    return write_file(path, joined(file->groups) + SCTRL_GARDEN_MARKER + "\n" + ended);
}

void sctrl_reload_walled_garden(const std::string& path) {
    std::optional<std::string> text = whole_file(path);
    if (!text) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "File error /etc/whitelist.tx");
        request_restart("walled-garden file");
    }
    set_whitelist_text(*text);
    // The in-memory copy is updated before the chains follow the file.
    walled_garden_follow(path);
}
