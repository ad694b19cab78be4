// What a session's Stop reports: the counters of its client read once more
// at its end, and its time up to the Stop. The accounting passes lag
// behind (one a second at best, seconds apart on a busy router): a Stop
// that carried the last pass's figures would lose what came after it.
#pragma once

#include <cstdint>
#include <optional>

#include "sessions/session.h"

// The session with its totals counted from counters read now, as the
// accounting pass counts them; without a read (none) a total stays, and a
// read that gives less than it is not used (counters only grow: it is not
// this session's).
Session session_counted(Session session, std::optional<uint64_t> download_counter,
                        std::optional<uint64_t> upload_counter);

// The session as its Stop reports it. Each total comes from the counter
// read at its end, counted as the accounting pass counts it; without a
// read (none) the last pass's total stands, and a read that gives less
// than that is not used (counters only grow: it is not this session's).
// Its time runs on to now on the monotonic clock, as a pass would advance
// it.
Session session_at_stop(Session session, std::optional<uint64_t> download_counter,
                        std::optional<uint64_t> upload_counter);
