/*
 * Replaces a file by writing a freshly created temporary beside it and renaming it over the target
 * only after every step has succeeded. file_replace_text does the same with a fixed string as the
 * content.
 */
#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/file_closer.h"
#include "core/log.h"

namespace {

// ".NAME.XXXXXX" beside the file.
std::string temp_pattern(const std::string& path) {
    // For example "/etc/config/x" gives "/etc/config/.x.XXXXXX", and a bare "x" gives ".x.XXXXXX"
    // in the current folder.
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name) + ".XXXXXX";
}

}  // namespace

bool file_replace(const std::string& path, mode_t mode,
                  const std::function<bool(std::FILE*)>& write) {
    std::string temp = temp_pattern(path);
    // mkostemp replaces the six X's in place, so afterwards temp holds the real name that rename
    // and unlink use.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno,
                    "Cannot create a temporary file beside %s", path.c_str());
        return false;
    }
    // fdopen is tried only after fchmod succeeds; either failure leaves file empty, and then no
    // stream owns the descriptor, so it is closed by hand.
    UniqueFile file(fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr);
    if (!file) close(fd);
    bool written =
        file && write(file.get()) && std::fflush(file.get()) == 0 && fsync(fileno(file.get())) == 0;
    // release() hands the stream to fclose here so that its result is checked; a failed close also
    // counts as a failed write.
    written = file && std::fclose(file.release()) == 0 && written;
    if (written && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno, "Cannot write %s, left as it was",
                path.c_str());
    // Removes the temporary on every failure, including a failed rename.
    unlink(temp.c_str());
    return false;
}

bool file_replace_text(const std::string& path, mode_t mode, const std::string& text) {
    return file_replace(path, mode, [&](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}
