/*
 * Splits the bytes of a non-blocking FIFO into lines for a callback and keeps the unfinished part
 * of a line between reads. read_from reads chunks of READ_BYTES, up to FIFO_ROUND_BYTES a round,
 * and passes each to feed. When the FIFO gives no more, it calls drained. Lines over FIFO_LINE_MAX
 * are skipped up to their line break and counted, and report_drops logs the count at most once per
 * FIFO_DROP_LOG_MS.
 */
#include "sessions/fifo_lines.h"

#include <unistd.h>

#include <cerrno>

#include "core/log.h"

namespace {

constexpr size_t READ_BYTES = 512;

}  // namespace

FifoLines::FifoLines(std::string name) : name_(std::move(name)) {}

void FifoLines::feed(std::string_view bytes, const FifoLineTaker& take, int64_t now_ms) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // The check is made on each piece, so a line split over several reads is measured whole:
        // 50 bytes waiting plus a 40-byte piece gives 90 > 80, and the line is dropped.
        if (!overlong_ && pending_.size() + piece.size() > FIFO_LINE_MAX) {
            pending_.clear();
            overlong_ = true;
            drop(now_ms);
        }
        if (!overlong_) pending_.append(piece);
        if (end == std::string_view::npos) return;
        if (!overlong_) take(pending_);
        pending_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

void FifoLines::drained(const FifoLineTaker& take) {
    if (!overlong_ && !pending_.empty()) take(pending_);
    pending_.clear();
    overlong_ = false;
}

bool FifoLines::read_from(int fd, const FifoLineTaker& take, int64_t now_ms) {
    report_drops(now_ms);
    char buffer[READ_BYTES];
    size_t total = 0;
    while (total < FIFO_ROUND_BYTES) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            drained(take);
            break;
        }
        total += static_cast<size_t>(got);
        feed(std::string_view(buffer, static_cast<size_t>(got)), take, now_ms);
    }
    return total > 0;
}

void FifoLines::drop(int64_t now_ms) {
    ++dropped_unlogged_;
    report_drops(now_ms);
}

void FifoLines::report_drops(int64_t now_ms) {
    if (dropped_unlogged_ == 0 || (ever_logged_ && now_ms - logged_at_ms_ < FIFO_DROP_LOG_MS))
        return;
    log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                "%s FIFO: %u event line(s) over %zu bytes dropped", name_.c_str(),
                dropped_unlogged_, FIFO_LINE_MAX);
    dropped_unlogged_ = 0;
    logged_at_ms_ = now_ms;
    ever_logged_ = true;
}
