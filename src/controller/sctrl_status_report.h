// This access point's status report for its uplink: throughput, sessions,
// memory and load per CPU.
#pragma once

#include <optional>
#include <string>

#include "controller/sctrl_rates.h"

// Memory and load figures that cannot be read keep their last values.
// Called from the uplink thread only.
std::optional<std::string> sctrl_own_status(const SctrlRates& rates);
