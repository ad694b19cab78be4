// The signals the service manager and the operator send: SIGTERM and SIGINT
// end the daemon through request_restart with status 0; SIGHUP calls
// on_hangup (the daemon writes its backup and re-executes itself in reload
// mode, keeping every session). The handlers only note the signal; a thread
// of its own acts on it, so the work runs outside signal context.
#pragma once

#include <functional>

// Installs the handlers and starts the thread; once per process.
void exit_signals_watch(std::function<void()> on_hangup);
