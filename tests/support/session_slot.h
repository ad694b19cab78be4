// Tests read slots by their SlotId through copies, as the daemon does.
#pragma once

#include <optional>

#include "sessions/session_table.h"

// The slot as it is now; throws (failing the test) when there is no slot.
inline Session slot_now(std::optional<SlotId> slot) { return session_copy(slot).value(); }
