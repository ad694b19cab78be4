#include "firewall/dnsmasq_conf.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/file_closer.h"

namespace {

int replace_line(const std::string& pattern, const std::string& line, const std::string& conf_path,
                 const std::string& temp_path, bool strict) {
    UniqueFile conf(fopen(conf_path.c_str(), "r"));
    if (!conf) return -1;
    UniqueFile temp(fopen(temp_path.c_str(), "w"));
    if (!temp) return -1;
    bool found = false;
    char piece[256];
    bool ok = true;
    while (fgets(piece, sizeof piece, conf.get()) != nullptr) {
        if (strstr(piece, pattern.c_str()) != nullptr) {
            found = true;
            ok = ok && fputs(line.c_str(), temp.get()) >= 0;
        } else {
            ok = ok && fputs(piece, temp.get()) >= 0;
        }
    }
    if (!found) {
        if (strict) ok = ok && fputs("strict-order\n", temp.get()) >= 0;
        ok = ok && fputs(line.c_str(), temp.get()) >= 0;
    }
    conf.reset();
    FILE* written = temp.release();
    ok = (fclose(written) == 0) && ok;
    // A short write (full flash) must not replace the working configuration.
    if (!ok) {
        remove(temp_path.c_str());
        return -1;
    }
    remove(conf_path.c_str());
    return rename(temp_path.c_str(), conf_path.c_str()) == 0 ? 0 : -1;
}

}  // namespace

int conf_replace_line(const std::string& pattern, const std::string& line,
                      const std::string& conf_path, const std::string& temp_path) {
    return replace_line(pattern, line, conf_path, temp_path, false);
}

int conf_replace_line_strict(const std::string& pattern, const std::string& line,
                             const std::string& conf_path, const std::string& temp_path) {
    return replace_line(pattern, line, conf_path, temp_path, true);
}
