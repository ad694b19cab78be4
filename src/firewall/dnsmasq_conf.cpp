#include "firewall/dnsmasq_conf.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/file_closer.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/str_utils.h"

namespace {

// Start-up, the admin page and the controller edit the file: one at a time,
// so that no edit is lost to another made from the same old text.
std::mutex editors_mutex;

bool replace_line(const std::string& pattern, const std::string& line, const std::string& conf_path,
                  bool strict) {
    // A line break inside the line would add a directive of its own.
    if (!is_one_line(line)) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0,
                    "Refused to write a %s line holding a line break into %s", pattern.c_str(),
                    conf_path.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(editors_mutex);
    UniqueFile conf(fopen(conf_path.c_str(), "re"));
    if (!conf) return false;
    std::string before, text;
    bool found = false;
    char piece[256];
    while (fgets(piece, sizeof piece, conf.get()) != nullptr) {
        bool match = strstr(piece, pattern.c_str()) != nullptr;
        before += piece;
        text += match ? line : piece;
        found = found || match;
    }
    if (!found) {
        if (strict) text += "strict-order\n";
        text += line;
    }
    // A file that already reads so is not written again (nor synced to
    // flash) at every start and reload.
    return text == before || file_replace_text(conf_path, SHARED_FILE_MODE, text);
}

}  // namespace

bool conf_replace_line(const std::string& pattern, const std::string& line,
                       const std::string& conf_path) {
    return replace_line(pattern, line, conf_path, false);
}

bool conf_replace_line_strict(const std::string& pattern, const std::string& line,
                              const std::string& conf_path) {
    return replace_line(pattern, line, conf_path, true);
}
