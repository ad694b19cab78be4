/*
 * Keeps the administrator's one-time setup code in a file and checks the codes presented at login.
 * admin_setup_code_prepare reuses the file when admin_setup_code_read accepts it. Otherwise it
 * writes a fresh 12-character code followed by a line feed. The reader drops that line feed and
 * refuses any file that fails its checks or any code that strays from the alphabet.
 */
#include "portal/admin_setup_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "core/file_replace.h"
#include "core/log.h"
#include "core/random_text.h"

namespace {

// No letters or digits that read alike (I and 1, O and 0).
constexpr std::string_view CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t CODE_CHARS = 12;
// A file's code may hold 10 to 64 characters, though fresh codes have 12.
constexpr size_t CODE_MIN_CHARS = 10;
constexpr size_t FILE_MAX_BYTES = 64;

bool is_code(const std::string& text) {
    return text.size() >= CODE_MIN_CHARS && text.size() <= FILE_MAX_BYTES &&
           text.find_first_not_of(CODE_ALPHABET) == std::string::npos;
}

}  // namespace

std::optional<std::string> admin_setup_code_read(const std::string& path) {
    // O_NOFOLLOW makes open fail on a symbolic link, so the checks below apply to the file itself.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    // Two bytes beyond the longest code: one for the line feed, and one more so an overlong file
    // still reads too long and fails is_code rather than being cut to fit.
    char buffer[FILE_MAX_BYTES + 2];
    ssize_t n = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        (status.st_mode & 0777) == 0600) {
        n = read(fd, buffer, sizeof buffer);
    }
    close(fd);
    // n stays -1 unless the file is a regular file of this user with mode 0600.
    if (n < 0) return std::nullopt;
    std::string code(buffer, static_cast<size_t>(n));
    if (!code.empty() && code.back() == '\n') code.pop_back();
    if (!is_code(code)) return std::nullopt;
    return code;
}

SetupCode admin_setup_code_prepare(const std::string& path) {
    if (admin_setup_code_read(path)) return SetupCode::kept;
    std::optional<std::string> code = random_text(CODE_CHARS, CODE_ALPHABET);
    if (!code || !file_replace_text(path, SECRET_FILE_MODE, *code + "\n")) {
        log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, errno,
                    "Cannot write the administrator's setup code to %s", path.c_str());
        return SetupCode::failed;
    }
    return SetupCode::made;
}

void admin_setup_code_announce(const std::string& path) {
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "No administrator yet: the first admin login needs the setup code in %s",
                path.c_str());
}

bool admin_setup_code_matches(const std::string& code, const std::string& presented) {
    if (code.empty() || presented.size() != code.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        // Only presented is upper-cased; this ignores case because every letter of the alphabet is
        // upper case. Every byte is compared, even after a difference.
        difference |=
            static_cast<unsigned char>(toupper(static_cast<unsigned char>(presented[i])) ^ code[i]);
    }
    return difference == 0;
}
