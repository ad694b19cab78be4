/*
 * Implements the notify mode: event_notify checks the arguments, normalises the MAC with
 * notify_session_mac and hands one line to write_event for the FIFO that matches the kind.
 * write_event checks that the target is a FIFO twice, with lstat before opening and fstat after,
 * so a file swapped in between is refused too. Every outcome maps to one of the NOTIFY_ exit
 * statuses.
 */
#include "core/event_notify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/str_utils.h"

namespace {

int usage() {
    fprintf(stderr, "usage: hotspotd --notify lease MAC ADDRESS | --notify assoc MAC\n");
    return NOTIFY_USAGE;
}

int dropped(const std::string& path, const char* why) {
    fprintf(stderr, "hotspotd: event for %s dropped: %s\n", path.c_str(), why);
    return NOTIFY_DROPPED;
}

// Anything but a FIFO under that name (a file, a link) is left alone:
// only the daemon's FIFO takes events, and no write may create a file or
// go where a link leads.
int write_event(const std::string& path, const std::string& event) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return dropped(path, strerror(errno));
    if (!S_ISFIFO(st.st_mode)) return dropped(path, "not a FIFO");
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO when no reader has it open,
    // instead of blocking.
    if (fd < 0) return dropped(path, errno == ENXIO ? "nobody reads it" : strerror(errno));
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return dropped(path, "not a FIFO");
    }
    // Shorter than PIPE_BUF: written whole or not at all, so the FIFO only
    // ever holds whole lines.
    const ssize_t written = write(fd, event.data(), event.size());
    // close may change errno, so the write's error is saved first.
    const int write_errno = errno;
    close(fd);
    if (written != static_cast<ssize_t>(event.size()))
        return dropped(path, written < 0 ? strerror(write_errno) : "written in part");
    return NOTIFY_WRITTEN;
}

}  // namespace

std::string notify_session_mac(const std::string& text) {
    // Six pairs plus five separators make 17 characters; any other length is refused before the
    // loop.
    if (text.size() != 17) return "";
    std::string mac;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Positions 2, 5, 8, 11 and 14 hold the separators; for example "02:00:0a:1b:2c:3d"
        // becomes "02-00-0A-1B-2C-3D".
        if (i % 3 == 2) {
            if (c != ':' && c != '-') return "";
            mac += '-';
        } else {
            if (!isxdigit(static_cast<unsigned char>(c))) return "";
            mac += static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
    }
    return mac;
}

int event_notify(int argc, const char* const* args, const std::string& dnsmasq_fifo,
                 const std::string& hostapd_fifo) {
    // The MAC is checked before the kind, so "assoc" with a bad MAC reports the MAC rather than
    // the usage.
    if (argc < 2) return usage();
    const std::string kind = args[0];
    const std::string mac = notify_session_mac(args[1]);
    if (mac.empty()) {
        fprintf(stderr, "hotspotd: not a MAC address: %s\n", args[1]);
        return NOTIFY_USAGE;
    }
    // Extra arguments after an assoc fall through to usage rather than being ignored.
    if (kind == "assoc" && argc == 2) return write_event(hostapd_fifo, "|" + mac + "|\n");
    if (kind == "lease" && argc == 3) {
        if (!ipv4_valid(args[2])) {
            fprintf(stderr, "hotspotd: not an IPv4 address: %s\n", args[2]);
            return NOTIFY_USAGE;
        }
        return write_event(dnsmasq_fifo, "|" + mac + "|" + args[2] + "|\n");
    }
    return usage();
}
