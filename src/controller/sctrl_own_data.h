// This access point's own values, as its info answers and its own record in
// the AP list carry them.
#pragma once

#include <string>

#include "controller/sctrl_records.h"

// Gathers the current values: benchmark points, MAC and model (fetched
// first when not yet known), addresses, radios, settings, sessions, uptime
// and the walled garden.
SctrlApData sctrl_own_data();

// Fetches this access point's MAC (the LAN bridge's) and model again.
void sctrl_refresh_identity();

// Builds the info request, answers it here and applies the answer (and its
// walled-garden record) to the AP list, so that this access point's record
// carries its current data.
void sctrl_self_query();
