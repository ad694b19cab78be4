// The firewall mutex: held around every sequence of iptables/tc commands, so
// that no two threads interleave their rule changes. Lock order: the device
// whitelist mutex first, then this one; the session table lock may be taken
// inside it, never the other way round.
#pragma once

#include <mutex>

std::mutex& firewall_mutex();
