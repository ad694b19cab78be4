/*
 * Binds the platform members of StartupServices to the real system calls.
 */
#include <signal.h>
#include <unistd.h>

#include "core/host_io.h"
#include "core/startup.h"

namespace {

void on_alarm(int) {}

}  // namespace

StartupServices::StartupServices()
    : mac_of_interface(::mac_of_interface),
      resolve_host(resolve_ipv4),
      become_session_leader([] { setsid(); }),
      ignore_alarm_signal([] {
          // An empty handler set without SA_RESTART means SIGALRM no longer ends the process and
          // interrupts blocked calls.
          struct sigaction action {};
          action.sa_handler = on_alarm;
          sigaction(SIGALRM, &action, nullptr);
      }) {}
