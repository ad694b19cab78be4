// The per-client command sequences as first defined, one process per
// command: the removal deletes every active client's shaping (tc deletes
// filters by whole priority) and adds back all but the removed client's;
// the throttle replaces the client's shaping on the LAN bridge. One change
// since: a logged-in client's upload mark and source accepts match its MAC
// (as iptables takes it: "aa:bb:cc:dd:ee:ff") as well as its address. The
// differential suite runs them in one router and the daemon's rules in
// another and compares what the routers hold. The caller holds the session
// table as the daemon would.
#pragma once

#include <string>

#include "sessions/session.h"

void reference_rules_add(const std::string& address, const std::string& mac,
                         const std::string& download_rate, const std::string& upload_rate,
                         const std::string& download_mark, const std::string& upload_mark,
                         int whitelisted);
void reference_rules_remove(const std::string& address, const std::string& mac,
                            const std::string& download_mark, const std::string& upload_mark,
                            int whitelisted);
void reference_throttle(const Session& session);
void reference_release(const Session& session);
