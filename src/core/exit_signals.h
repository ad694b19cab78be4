// The signals the service manager and the operator send: SIGTERM and SIGINT
// end the daemon through request_restart with status 0; SIGHUP calls
// on_hangup (the daemon writes its backup and re-executes itself in reload
// mode, keeping every session). The handlers only note the signal; a thread
// of its own acts on it, so the work runs outside signal context.
#pragma once

#include <functional>

// Installs the handlers, early in start-up: from then on the signals are
// noted, and a signal that comes before the router is taken over (a SIGTERM
// right after a SIGHUP's re-execution) waits for exit_signals_watch instead
// of ending the process with its rules in place. Once per process.
void exit_signals_catch();
// Starts the thread that acts on the noted signals; once per process.
void exit_signals_watch(std::function<void()> on_hangup);
