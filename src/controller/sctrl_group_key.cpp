/*
 * Loads the group key from a file and refuses anything unexpected, logging why and returning
 * nothing. The file must be a regular file, not a symbolic link, owned by the effective user and
 * closed to group and others. Its contents must be exactly 64 hex digits, optionally followed by
 * one newline. They are decoded pair by pair into the key bytes.
 */
#include "controller/sctrl_group_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/log.h"

namespace {

constexpr size_t HEX_DIGITS = 64;
// One byte more than the longest valid file, so that a longer one shows.
constexpr size_t READ_LIMIT = HEX_DIGITS + 2;

// Closes the descriptor on every return path; copying is deleted, so it is closed only once.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A router without the file is simply not in a group (info); a file that is
// there but cannot be used is a fault (error).
std::optional<SctrlGroupKey> refuse(const std::string& path, const char* why,
                                    int level = LOG_LEVEL_ERROR) {
    log_message(level, LOG_TAG_CONTROLLER, __LINE__, 0,
                "GROUP KEY %s: %s - no group, no central controller", path.c_str(), why);
    return std::nullopt;
}

std::optional<uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Retries interrupted reads and stops at end of file, at an error or at READ_LIMIT bytes; each
// read asks only for what is left.
std::string read_some(int fd) {
    std::string text;
    char buffer[READ_LIMIT];
    while (text.size() < READ_LIMIT) {
        ssize_t got = read(fd, buffer, READ_LIMIT - text.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

}  // namespace

std::optional<SctrlGroupKey> sctrl_read_group_key(const std::string& path) {
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO at the path from
    // blocking here; fstat then refuses it.
    Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0 && errno == ENOENT) return refuse(path, "missing", LOG_LEVEL_INFO);
    if (file.get() < 0) return refuse(path, "unreadable");
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return refuse(path, "not a regular file");
    }
    if (info.st_uid != geteuid()) return refuse(path, "not owned by root");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refuse(path, "group or others may use it");

    std::string text = read_some(file.get());
    // A 65-byte file ending in a newline becomes 64 digits; 66 bytes, such as the digits plus
    // "\r\n", stay 66 and are refused.
    if (text.size() == HEX_DIGITS + 1 && text.back() == '\n') text.pop_back();
    if (text.size() != HEX_DIGITS) return refuse(path, "not 64 hexadecimal digits");
    SctrlGroupKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        std::optional<uint8_t> high = hex_value(text[2 * i]);
        std::optional<uint8_t> low = hex_value(text[2 * i + 1]);
        if (!high || !low) return refuse(path, "not 64 hexadecimal digits");
        // High digit first: "a7" gives 10 * 16 + 7 = 167.
        key[i] = static_cast<uint8_t>(*high * 16 + *low);
    }
    return key;
}
