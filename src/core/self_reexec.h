// Re-executing the running daemon in place (same process id, so the service
// manager sees no exit).
#pragma once

// Set in the environment of the re-executed daemon: it is already the
// service's process and stays in the foreground.
inline constexpr const char* REEXECUTED_MARK = "HOTSPOTD_REEXECUTED";

// Executes /proc/self/exe with the single argument "-r" (reload mode).
// Every descriptor above standard error is closed on the way, so the new
// image can open its sockets and FIFOs again. Returns only when the exec
// failed (logged).
void reexecute_in_reload_mode();

// True once per process when this start is such a re-execution; the mark
// is taken out of the environment, so no child inherits it.
bool take_reexecuted_mark();
