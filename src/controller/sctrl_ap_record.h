// One access point found on the WAN subnet, as this access point knows it.
#pragma once

#include <ctime>
#include <string>

#include "controller/sctrl_records.h"

struct ApRecord {
    std::string address;  // its WAN IP as discovered; the key of the list
    int contacted = 0;    // the scanner saw its link change state
    int answered = 0;     // an info answer from it was applied
    int is_self = 0;      // the address is this access point's WAN IP
    int master = 0;       // elected master
    // What it reported: points, MAC, model, radio texts, settings and its
    // walled-garden list. The WAN IP, answered and master fields are unused.
    SctrlApData data;
    std::string pending_status;  // last status report, empty once forwarded
    std::time_t last_seen = 0;   // a status report or AP record arrived
};

// Forgets what made it a candidate: it takes part again once it answers.
void sctrl_clear_election_data(ApRecord& record);
