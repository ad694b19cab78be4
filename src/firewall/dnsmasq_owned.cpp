/*
 * Keeps the daemon's dnsmasq lines in named parts and rewrites the whole file from them on each
 * change. set checks the lines, edits a copy of the parts under the mutex, and keeps the copy only
 * after write succeeds, so a failed write leaves parts_ matching the file.
 */
#include "firewall/dnsmasq_owned.h"

#include <cerrno>
#include <cstdio>

#include "core/file_replace.h"
#include "core/host_io.h"
#include "core/log.h"
#include "core/runners.h"
#include "firewall/dnsmasq_conf_dir.h"

namespace {

constexpr const char* HEADER =
    "# Written whole by hotspotd: edits here are lost at its next change.\n";

bool line_allowed(const std::string& line) {
    // A line break or NUL would split one line into two dnsmasq lines or cut it short; the
    // three-argument string puts the NUL in the search set.
    return line.size() <= DNSMASQ_OWNED_LINE_MAX &&
           line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

DnsmasqOwnedFile::DnsmasqOwnedFile(std::string path) : path_(std::move(path)) {}

bool DnsmasqOwnedFile::set(const std::string& part, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (!line_allowed(line)) {
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                        "Refused a %s line for %s: a line break, a NUL or over %zu bytes",
                        part.c_str(), path_.c_str(), DNSMASQ_OWNED_LINE_MAX);
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Parts parts = parts_;
    auto found = parts.begin();
    while (found != parts.end() && found->first != part) ++found;
    // Empty lines drop the part, an existing part keeps its place, and a new part goes last.
    if (lines.empty()) {
        if (found != parts.end()) parts.erase(found);
    } else if (found != parts.end()) {
        found->second = lines;
    } else {
        parts.emplace_back(part, lines);
    }
    if (!write(parts)) return false;
    parts_ = std::move(parts);
    return true;
}

bool DnsmasqOwnedFile::write(const Parts& parts) {
    std::string text;
    if (!parts.empty()) {
        text = HEADER;
        for (const auto& [name, lines] : parts) {
            text += "# " + name + "\n";
            for (const std::string& line : lines) text += line + "\n";
        }
    }
    const std::optional<std::string> current = whole_file(path_);
    // A missing file reads as empty text, so with no parts and no file nothing is removed or
    // restarted.
    if (current.value_or("") == text) return true;
    if (text.empty()) {
        if (std::remove(path_.c_str()) != 0) {
            log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno, "Cannot remove %s",
                        path_.c_str());
            return false;
        }
    } else if (!file_replace_text(path_, SHARED_FILE_MODE, text)) {
        return false;
    }
    // A failed restart is only logged and set still succeeds, because the file already holds the
    // parts.
    const int status = run_command(DNSMASQ_RESTART);
    if (status != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "dnsmasq restart after a change of %s ended with status %d", path_.c_str(),
                    status);
    }
    return true;
}

DnsmasqOwnedFile& dnsmasq_owned_file() {
    static DnsmasqOwnedFile file(dnsmasq_conf_dir() + "/" + DNSMASQ_OWNED_NAME);
    return file;
}
