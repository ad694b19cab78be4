#include "core/self_reexec.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// Descriptors opened without O_CLOEXEC (sockets of libraries among them)
// would stay open in the new image and hold its ports.
void close_on_exec_all() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
        const int fd = atoi(entry->d_name);
        if (fd > STDERR_FILENO && fd != own) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(fds);
}

}  // namespace

void reexecute_in_reload_mode() {
    close_on_exec_all();
    setenv(REEXECUTED_MARK, "1", 1);
    // By its own path, so the process keeps its name.
    char path[PATH_MAX] = {};
    if (readlink("/proc/self/exe", path, sizeof path - 1) <= 0) strcpy(path, "/proc/self/exe");
    char reload[] = "-r";
    char* argv[] = {path, reload, nullptr};
    execv(path, argv);
    unsetenv(REEXECUTED_MARK);
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno,
                "Cannot re-execute %s in reload mode", path);
}

bool take_reexecuted_mark() {
    const char* mark = getenv(REEXECUTED_MARK);
    if (mark == nullptr) return false;
    unsetenv(REEXECUTED_MARK);
    return true;
}
