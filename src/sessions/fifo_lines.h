// The events of a FIFO, framed by line. A writer puts each event in one
// write ending in a line break, but a read may end inside a line and may
// hold several: what a read leaves of a line waits for the next. A writer
// that ends its events with no line break (hooks of earlier releases) is
// still heard: each write is whole in the FIFO (an event is far shorter
// than PIPE_BUF), so what waits without a line break when the FIFO is
// empty is one such event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The longest line taken; an event is at most 36 bytes.
inline constexpr size_t FIFO_LINE_MAX = 80;
// The most one round reads from one FIFO, so a writer that never stops
// cannot hold up the other FIFO.
inline constexpr size_t FIFO_ROUND_BYTES = 4096;
// Lines dropped are logged at once, then at most this often, with their count.
inline constexpr int64_t FIFO_DROP_LOG_MS = 60000;

using FifoLineTaker = std::function<void(const std::string& line)>;

// One FIFO's part of a line and its drops. Used by one thread.
class FifoLines {
  public:
    // name: the FIFO in log lines ("DNSMASQ", "HOSTAPD").
    explicit FifoLines(std::string name);

    // Hands take() each line the bytes end, without its line break. A line
    // longer than FIFO_LINE_MAX is dropped whole. now_ms: a monotonic clock.
    void feed(std::string_view bytes, const FifoLineTaker& take, int64_t now_ms);
    // The FIFO is empty: what waits without a line break is taken as a line
    // (what is left of an overlong line is dropped).
    void drained(const FifoLineTaker& take);

    // Reads what the non-blocking fd holds now (at most FIFO_ROUND_BYTES) and
    // takes its lines; false when it gave nothing (empty, end of file, error).
    bool read_from(int fd, const FifoLineTaker& take, int64_t now_ms);

  private:
    void drop(int64_t now_ms);
    void report_drops(int64_t now_ms);

    std::string name_;
    std::string pending_;
    bool overlong_ = false;  // the rest of the line waiting is dropped
    unsigned dropped_unlogged_ = 0;
    int64_t logged_at_ms_ = 0;
    bool ever_logged_ = false;
};
