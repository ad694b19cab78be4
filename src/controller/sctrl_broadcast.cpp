#include "controller/sctrl_broadcast.h"

// The group link is not built yet: with no link, nothing is queued and the
// events are not sent.
void sctrl_broadcast_login(const Session&) {}
void sctrl_broadcast_logout(const Session&) {}
void sctrl_broadcast_appeared(const std::string&) {}
