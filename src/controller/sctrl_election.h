// The master election over the AP list, and the periods the uplink reports
// at. Pure functions: the caller holds the list's lock and writes the log.
#pragma once

#include <string>
#include <vector>

#include "controller/sctrl_ap_record.h"

struct SctrlElection {
    // A master exists now and it is not the one there was before.
    int master_changed = 0;
    // "SLAVE IS : ..." and "MASTER IS : ..." lines, in order.
    std::vector<std::string> log_lines;
};

// The first record with the most points, above 0, becomes master (a tie
// keeps the one discovered first); every other record loses the flag.
SctrlElection sctrl_elect_master(std::vector<ApRecord>& records);

struct SctrlPeriods {
    int status = 60;    // seconds between status reports
    int record = 3600;  // seconds between AP record rounds
};

// The settings come from the reporting control (0 until one arrived);
// fresh_master: this access point is master and the last election changed it.
SctrlPeriods sctrl_periods(bool reporting, int status_setting, int record_setting,
                           bool fresh_master);
