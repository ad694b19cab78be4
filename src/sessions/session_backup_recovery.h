// What start-up does with the sessions of an earlier run of the daemon whose
// rules the router may still hold (reload mode, and a plain start after a
// crash): no client keeps access without a session.
#pragma once

#include <optional>
#include <string>

struct EarlierRun {
    int restored = 0;       // sessions that go on with their kept rules
    int stopped = 0;        // sessions ended with a Stop (NAS-Reboot), rules removed
    int rules_removed = 0;  // addresses whose rules no backup line or whitelist entry named
};

// Lists every rule once. Each line of the backup file whose address still
// holds all its rules is logged in again (backup_entry_restore), when the
// file is at most max_age_seconds old (any age without a limit); every other
// line's session ends with an Accounting Stop, cause NAS-Reboot (it was
// never stopped: the earlier run ended without it), and its rules are
// removed. Rules of addresses that no line names are removed and logged:
// there is no user to stop. Addresses of the device whitelist file keep
// their accepts; other devices' accepts go. The backup is written again
// afterwards.
EarlierRun earlier_run_take_over(const std::string& backup_path, std::optional<int> max_age_seconds,
                                 const std::string& device_whitelist_path);
