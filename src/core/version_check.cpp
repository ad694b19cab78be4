/*
 * Compares dotted firmware versions, and fetches the newest version's name with wget while keeping
 * a copy in a file.
 */
#include "core/version_check.h"

#include <cstdlib>

#include "core/deployment.h"
#include "core/file_replace.h"
#include "core/shell_readers.h"

namespace {

// The leading number of the piece at `at`, moving `at` past it and its dot.
unsigned long next_piece(const std::string& version, size_t& at) {
    if (at >= version.size()) return 0;
    const char* start = version.c_str() + at;
    char* end = nullptr;
    unsigned long value = strtoul(start, &end, 10);
    size_t dot = version.find('.', at);
    at = dot == std::string::npos ? version.size() : dot + 1;
    // A piece with no leading digits counts as 0, and "3rc" counts as 3; `at` moves past the dot
    // either way.
    return end == start ? 0 : value;
}

}  // namespace

int version_compare(const std::string& current, const std::string& latest) {
    size_t at_current = 0, at_latest = 0;
    while (at_current < current.size() || at_latest < latest.size()) {
        unsigned long mine = next_piece(current, at_current);
        unsigned long theirs = next_piece(latest, at_latest);
        // For example, "1.10" against "1.9" gives 1, since 10 > 9; "2.0" against "2" gives 0, the
        // missing piece read as 0.
        if (mine != theirs) return mine < theirs ? -1 : 1;
    }
    return 0;
}

std::optional<std::string> latest_version(const std::string& save_path) {
    std::optional<std::string> line =
        shell_first_line("wget -q -T 2 -O - " + deployment().latest_version_url, 32);
    // An empty first line writes nothing to the file.
    if (!line || line->empty()) return std::nullopt;
    file_replace_text(save_path, SHARED_FILE_MODE, *line + "\n");
    return line;
}
