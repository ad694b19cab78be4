// The router's firewall flushed while the daemon runs: `firewall stop` on
// an nftables router deletes every table, the daemon's too, and its start
// brings back only the router firewall's own. Until the daemon's table
// stands again nothing drops a client that is not logged in; a logged-in
// client passes uncounted. The maintenance thread looks every few seconds
// (one small query) and makes the firewall anew (firewall_rebuild.h) with
// every logged-in client's rules as at its login, but for those a lease
// conflict keeps away. Their new counters start at zero: each session's
// totals go on from what the daemon last read, never lower and never
// counted twice; what passed since that reading is not counted.
#pragma once

// True when the firewall was lost and made anew; logs one line then.
bool firewall_restore_when_lost(unsigned name_timeout_s);
