/*
 * At start-up, reconciles the firewall rules left by an earlier run with that run's backup file.
 * Every rule is listed once, under the firewall mutex. Each backup line whose address has a slot
 * is restored; it continues with its rules only when the file is young enough and those rules are
 * all in place, and otherwise its session is ended with a NAS-Reboot Stop. Logged-in addresses
 * that no line names, and device accepts not covered by the whitelist, lose their rules. The
 * backup is then rewritten to match the resulting table. The helpers each take the firewall mutex
 * themselves, so callers must not already hold it.
 */
#include "sessions/session_backup_recovery.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "core/env.h"
#include "core/log.h"
#include "core/str_utils.h"
#include "firewall/client_rules.h"
#include "firewall/client_throttle.h"
#include "firewall/firewall_mutex.h"
#include "firewall/whitelist_files.h"
#include "radius/messages.h"
#include "sessions/session_backup.h"
#include "sessions/session_end.h"
#include "sessions/session_table.h"

namespace {

// The file's age on the wall clock, as its time stamp is; a file stamped in
// the future (the clock was stepped back) counts as old.
bool young_enough(const std::string& path, std::optional<int> max_age_seconds) {
    // With no limit set, any age counts.
    if (!max_age_seconds) return true;
    struct stat info {};
    // A backup that cannot be stat'ed (for example, a missing one) is never young, so no line
    // keeps its rules.
    if (stat(path.c_str(), &info) != 0) return false;
    // Compares the absolute difference between now and the modification time with the limit. With
    // now at 1000, an mtime of 940 and a limit of 60, the difference is 60, which is within the
    // limit.
    return std::llabs(static_cast<long long>(env().now() - info.st_mtime)) <= *max_age_seconds;
}

// Only entries that are valid IPv4 addresses count; other entries are ignored. A whitelist file
// that cannot be read gives an empty set.
std::set<std::string> whitelisted_addresses(const std::string& device_whitelist_path) {
    std::set<std::string> addresses;
    for (const std::string& entry :
         whitelist_file_entries(device_whitelist_path).value_or(std::vector<std::string>())) {
        if (ipv4_valid(entry)) addresses.insert(entry);
    }
    return addresses;
}

// Checks the rules under the slot's download and upload marks, as they stood before the entry is
// restored.
bool rules_in_place(const Session& slot, const std::string& mac) {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    return client_rules_in_place(slot.address, mac, slot.download_mark, slot.upload_mark);
}

void remove_rules_of(const std::string& address) {
    // The slot copy is taken before the firewall mutex is locked; an address with no slot is
    // removed with empty marks.
    std::optional<Session> slot = session_copy(session_find_by_ip(address));
    std::lock_guard<std::mutex> lock(firewall_mutex());
    client_rules_remove(address, "", "", slot ? slot->download_mark : "",
                        slot ? slot->upload_mark : "", 0);
}

// The session keeps its rates in kbit, speed_limit for one that an earlier
// run could not read (and so did not shape): its kept rules move to them.
void shape_at_kept_rates(SlotId slot, const BackupEntry& entry) {
    // Compares the slot's rates after restore with the rates the line carried, and releases the
    // throttle only when they differ.
    const std::optional<Session> s = session_copy(slot);
    if (!s || (s->download_rate == entry.download_rate && s->upload_rate == entry.upload_rate)) {
        return;
    }
    std::lock_guard<std::mutex> lock(firewall_mutex());
    client_rules_release_throttle(*s);
}

void refuse_device(const HeldDevice& device) {
    std::lock_guard<std::mutex> lock(firewall_mutex());
    // Removes the device's accept by address and MAC.
    client_rules_remove(device.address, "", "", "", "", 1, device.mac);
}

}  // namespace

// Steps run in this order: learn the held rules, restore or stop each backup line, remove unnamed
// rules, refuse unlisted devices, and finally rewrite the backup.
EarlierRun earlier_run_take_over(const std::string& backup_path, std::optional<int> max_age_seconds,
                                 const std::string& device_whitelist_path) {
    HeldClients held;
    {
        std::lock_guard<std::mutex> lock(firewall_mutex());
        held = client_rules_learn_all();
    }
    const bool young = young_enough(backup_path, max_age_seconds);
    EarlierRun outcome;
    std::set<std::string> named;
    for (const BackupEntry& entry :
         backup_file_read(backup_path).value_or(std::vector<BackupEntry>())) {
        const std::optional<SlotId> slot = session_find_by_ip(entry.address);
        // Only the first line for an address counts, and lines whose address has no slot are
        // skipped. Because insert runs only after a slot is found, an address without a slot stays
        // unnamed, and its rules are removed further down.
        if (!slot || !named.insert(entry.address).second) continue;
        // Computed before backup_entry_restore changes the slot. A file that is too old makes
        // every line a stop, whatever rules are in place.
        const bool kept = young && rules_in_place(*session_copy(slot), entry.mac);
        if (!backup_entry_restore(entry)) continue;
        if (kept) {
            ++outcome.restored;
            shape_at_kept_rates(*slot, entry);
        } else if (session_end(*slot, radius_build_acct_stop_earlier_run)) {
            ++outcome.stopped;
        }
    }
    const std::set<std::string> whitelisted = whitelisted_addresses(device_whitelist_path);
    for (const std::string& address : held.logged_in) {
        if (named.count(address) != 0 || whitelisted.count(address) != 0) continue;
        remove_rules_of(address);
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                    "Rules of %s removed: no session of the earlier run", address.c_str());
        ++outcome.rules_removed;
    }
    // A device the portal accepted by its MAC is accepted again at its next
    // request, if its MAC is still whitelisted.
    for (const HeldDevice& device : held.devices) {
        // Only an accept without a MAC, for a whitelisted address, is kept; every accept that
        // carries a MAC is refused.
        if (device.mac.empty() && whitelisted.count(device.address) != 0) continue;
        refuse_device(device);
        log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                    "Accepts of %s removed: no whitelist entry names it", device.address.c_str());
        ++outcome.rules_removed;
    }
    // Rewritten so that the file lists only the sessions that now stand, ending out the stopped
    // ones.
    session_backup_write(backup_path);
    log_message(LOG_LEVEL_INFO, LOG_TAG_DAEMON, __LINE__, 0,
                "Earlier run: %d sessions restored, %d stopped (NAS-Reboot), rules of %d "
                "addresses removed",
                outcome.restored, outcome.stopped, outcome.rules_removed);
    return outcome;
}
