#include "core/file_replace.h"

#include <unistd.h>

#include <cerrno>

#include "core/file_closer.h"
#include "core/log.h"

bool file_replace(const std::string& path, const std::string& temp_path,
                  const std::function<bool(std::FILE*)>& write) {
    UniqueFile temp(std::fopen(temp_path.c_str(), "we"));
    if (!temp) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno, "Cannot create %s",
                    temp_path.c_str());
        return false;
    }
    bool written =
        write(temp.get()) && std::fflush(temp.get()) == 0 && fsync(fileno(temp.get())) == 0;
    written = std::fclose(temp.release()) == 0 && written;
    if (written && std::rename(temp_path.c_str(), path.c_str()) == 0) return true;
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno, "Cannot write %s, left as it was",
                path.c_str());
    std::remove(temp_path.c_str());
    return false;
}

bool file_replace_text(const std::string& path, const std::string& temp_path,
                       const std::string& text) {
    return file_replace(path, temp_path, [&](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}
