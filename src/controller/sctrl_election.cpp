/*
 * Elects a master over the AP list and derives the reporting periods. The election takes two
 * passes. The first finds the record with the most points and the address that held the flag. The
 * second moves the flag and logs only the records whose flag changed. The periods clamp the
 * control's settings to fixed floors and defaults.
 */
#include "controller/sctrl_election.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int QUIET_PERIOD = 60;
constexpr int SHORTEST_STATUS_PERIOD = 15;
constexpr int SHORTEST_RECORD_PERIOD = 30;
constexpr int FRESH_MASTER_RECORD_PERIOD = 5;
constexpr int RARE_RECORD_PERIOD = 3600;

// The line is cut at 255 characters; points print with six decimals, as in "MASTER IS : <address>
// - POINTS 12.500000".
std::string role_line(const char* role, const ApRecord& record) {
    char line[256];
    snprintf(line, sizeof line, "%s IS : %s - POINTS %f", role, record.address.c_str(),
             record.data.points);
    return line;
}

}  // namespace

void sctrl_clear_election_data(ApRecord& record) {
    record.answered = 0;
    record.master = 0;
    record.data.points = 0.0;
    record.data.uptime = 0;
    record.data.public_ip.clear();
    record.data.dhcp_option.clear();
    record.data.active_sessions = 0;
    record.data.autostart = 0;
    record.data.hotspot_enabled = 0;
}

SctrlElection sctrl_elect_master(std::vector<ApRecord>& records) {
    SctrlElection election;
    const ApRecord* candidate = nullptr;
    double best = 0.0;
    std::string previous_master;
    for (const ApRecord& record : records) {
        // Strictly greater: on a tie the earlier record stays, and with no record above 0 there is
        // no candidate, so every master loses its flag.
        if (record.data.points > best) {
            best = record.data.points;
            candidate = &record;
        }
        if (record.master) previous_master = record.address;
    }
    for (ApRecord& record : records) {
        if (&record != candidate && record.master) {
            election.log_lines.push_back(role_line("SLAVE", record));
            record.master = 0;
        } else if (&record == candidate && !record.master) {
            election.log_lines.push_back(role_line("MASTER", record));
            record.master = 1;
        }
    }
    // With no candidate this is 0 even if a flag was cleared; with several old flags, the last
    // one's address is the one compared.
    election.master_changed = candidate && candidate->address != previous_master ? 1 : 0;
    return election;
}

// Reporting on with status 5 and record 10 gives 15 and 30; status 0 gives 60; a fresh master gets
// 5 for records whatever the setting. Reporting off gives 60 and 3600, or 5 for a fresh master.
SctrlPeriods sctrl_periods(bool reporting, int status_setting, int record_setting,
                           bool fresh_master) {
    SctrlPeriods periods;
    if (!reporting) {
        periods.status = QUIET_PERIOD;
        periods.record = fresh_master ? FRESH_MASTER_RECORD_PERIOD : RARE_RECORD_PERIOD;
        return periods;
    }
    if (status_setting < 1) {
        periods.status = QUIET_PERIOD;
    } else {
        periods.status = std::max(status_setting, SHORTEST_STATUS_PERIOD);
    }
    if (fresh_master) {
        periods.record = FRESH_MASTER_RECORD_PERIOD;
    } else if (record_setting < 1) {
        periods.record = RARE_RECORD_PERIOD;
    } else {
        periods.record = std::max(record_setting, SHORTEST_RECORD_PERIOD);
    }
    return periods;
}
